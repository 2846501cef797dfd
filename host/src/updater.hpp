#pragma once
// Update checks against the maker's feed, the package download with its
// signature check, and handing the package to the installer of this kind of
// copy (a portable copy or a per-user installation).
#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "app.hpp"
#include "background.hpp"
#include "config.hpp"
#include "dispatch.hpp"
#include "platform/http.hpp"

namespace vno {

// The maker's addresses, all on the site of the configured update feed.
inline constexpr std::string_view kPortableFeedPath = "/downloads/pdf-portable-latest.json";
inline constexpr std::string_view kPingPath = "/api/ping";
// scheme://host of the configured feed; empty when it has none.
std::string maker_site();

// Normal form: major.minor.patch[-pre][+build].
std::string version_text(const SemVer& v);
// Precedence: numbers, then the pre-release part, then the build metadata
// (with it ranks above without it). Negative, zero or positive.
int compare_versions(const SemVer& a, const SemVer& b);

struct UpdateInfo {
  std::string version;
  std::optional<std::string> notes;
  bool operator==(const UpdateInfo&) const = default;
};
nlohmann::ordered_json update_info_json(const UpdateInfo& info);

// The offer of the last successful check; only ever locked to copy or
// replace it.
class UpdateState {
 public:
  std::optional<UpdateInfo> get() const;
  void set(std::optional<UpdateInfo> value);

 private:
  mutable std::mutex mutex_;
  std::optional<UpdateInfo> value_;
};

struct UpdaterSettings {
  std::vector<std::string> endpoints;
  std::string pubkey;  // base64 of a minisign public-key file
  SemVer current;
  std::optional<std::string> bundle_type;  // how this copy was installed, when recorded
  // Where the highest signed version ever offered is kept; empty: nowhere.
  std::filesystem::path versions_file;
};

// The feed itself is not signed, so the version a release is taken for is
// the one its signature vouches for: the trusted comment, which the maker's
// key signs along with the package, names it in a field "version:1.2.3"
// among its tab-separated fields (the release is signed with a trusted
// comment such as "timestamp:1767225600<TAB>file:pdf-1.2.3.zip<TAB>version:1.2.3").
// The error says why a release is refused.
std::expected<SemVer, std::string> signed_version(const std::string& signature, const std::string& pubkey);
// The highest version kept in `file`; none when it holds none.
std::optional<SemVer> highest_seen_version(const std::filesystem::path& file);

// From the updater section of the configuration; a portable copy asks only
// the portable feed on the same site. Every endpoint must be https, or with
// `allow_loopback_http` plain http to this machine's loopback address.
std::expected<UpdaterSettings, std::string> build_updater(const json& updater_config,
                                                          const SemVer& current, bool portable,
                                                          bool allow_loopback_http = false);
// The same from the compiled-in configuration and this copy's kind.
std::expected<UpdaterSettings, std::string> build_updater();

std::vector<std::string> platform_keys(const std::optional<std::string>& bundle_type);
std::string expand_endpoint(std::string_view endpoint, const UpdaterSettings& settings);

struct Release {
  SemVer version;
  std::optional<std::string> notes;
  std::optional<std::string> pub_date;
  std::string url;
  std::string signature;
};
// Reads one feed document; the platform entry is looked up with `keys`.
std::expected<Release, std::string> parse_feed(const json& feed, const std::vector<std::string>& keys);
// RFC 3339 date-time; the error is the reason it isn't one.
std::expected<void, std::string> check_rfc3339(std::string_view text);

// Asks the endpoints in turn; none when nothing newer is offered. A newer
// offer counts only when its signature vouches for the feed's version and
// that version is not below one offered before; it is then remembered.
std::expected<std::optional<Release>, std::string> check_update(const UpdaterSettings& settings,
                                                               platform::Transport& transport);

// The largest update package taken: the program with its front end packed
// in is some tens of megabytes, and the whole package is held in memory
// before its signature can be checked.
inline constexpr std::uint64_t kMaxUpdateBytes = 256ull << 20;

// Downloads the package into memory (percent progress after each piece
// when the length is known) and verifies its signature. A package past
// `max_bytes` (by its length, or as it arrives) ends the transfer.
std::expected<std::string, std::string> download_update(const Release& release,
                                                        const UpdaterSettings& settings,
                                                        platform::Transport& transport,
                                                        const std::function<void(unsigned)>& progress,
                                                        std::uint64_t max_bytes = kMaxUpdateBytes);
// Content-Length as an unsigned decimal (an optional "+", visible ASCII only).
std::optional<std::uint64_t> parse_content_length(std::string_view value);

// What the commands and the background loop work with; managed state, so
// tests hand in a loopback transport and their own installers.
struct UpdaterEnv {
  std::function<std::expected<UpdaterSettings, std::string>()> build = [] { return build_updater(); };
  std::shared_ptr<platform::Transport> transport;
  // Called before the download; an error ends the install.
  std::function<std::expected<void, std::string>()> preflight;
  // Applies a verified package; on success the program is on its way out.
  std::function<std::expected<void, std::string>(App&, std::string_view)> install;
  // A download or an install is under way.
  std::atomic<bool> installing{false};
  // The last download's package, its signature checked, until it is installed
  // or another download starts.
  struct Downloaded {
    std::string version;
    std::string package;
  };
  std::mutex downloaded_mutex;
  std::optional<Downloaded> downloaded;
};
// The managed environment, the standard one when none is managed yet.
std::shared_ptr<UpdaterEnv> updater_env(App& app);
std::shared_ptr<UpdateState> update_state(App& app);

// {current_version, available}: the running version and the stored offer.
nlohmann::ordered_json read_update_status(const SemVer& current, const UpdateState& state);
// The compiled-in version of this program.
const SemVer& running_version();

// One background cycle: check, store the offer (or nothing), tell the page.
void run_update_check(App& app);
// Waits, checks, rests, checks ... until `stop` is requested.
void update_check_loop(App& app, Schedule schedule, std::stop_token stop);

Reply cmd_get_update_status(const Call& call);
Reply cmd_check_for_update(const Call& call);
// Downloads and verifies the offered package and keeps it: {version}. The
// page asks again about work changed meanwhile before it installs.
Reply cmd_download_update(const Call& call);
// Installs the package the last download kept; on success the program ends.
Reply cmd_install_update(const Call& call);

}  // namespace vno
