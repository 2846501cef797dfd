/*
 * Finds, checks, fetches and installs newer releases. build_updater turns the configuration into
 * endpoints, check_update asks them in turn and holds the offer against its signature and the
 * highest version offered before, and download_update checks the fetched bytes.
 * cmd_download_update leaves the package in the shared UpdaterEnv, where cmd_install_update takes
 * it, so a download must come before an install. UpdateState separately holds the offer that the
 * status commands report.
 */
#include "updater.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>

#include "minisign.hpp"
#include "platform/file_io.hpp"
#include "portable.hpp"
#include "portable_update.hpp"
#include "test_overrides.hpp"

namespace vno {

namespace {

// Built on first use and kept for the life of the process, which is what lets running_version
// return a reference into it.
const AppContext& context() {
  static const AppContext ctx = generate_context({});
  return ctx;
}

bool is_numeric(std::string_view id) {
  return !id.empty() && std::all_of(id.begin(), id.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// "rc.1" gives "rc" and "1", and "a..b" keeps the empty part in the middle. An empty text gives no
// parts, not one empty part. The views point into `s`, so they last only as long as its text.
std::vector<std::string_view> split_dots(std::string_view s) {
  std::vector<std::string_view> out;
  if (s.empty()) return out;
  std::size_t start = 0;
  for (;;) {
    auto dot = s.find('.', start);
    out.push_back(s.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return out;
}

// Numeric identifiers by value (their digits may be many), below
// alphanumeric ones, which compare in ASCII order.
int compare_identifier(std::string_view a, std::string_view b) {
  bool na = is_numeric(a), nb = is_numeric(b);
  if (na && nb) {
    while (a.size() > 1 && a.front() == '0') a.remove_prefix(1);
    while (b.size() > 1 && b.front() == '0') b.remove_prefix(1);
    // Once leading zeros are gone, the longer run of digits is the larger number, so 10 ranks
    // above 9 although "1" sorts before "9". Nothing is converted to an integer, so long
    // identifiers can't overflow.
    if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
    return a.compare(b) < 0 ? -1 : a.compare(b) > 0 ? 1 : 0;
  }
  if (na != nb) return na ? -1 : 1;
  int c = a.compare(b);
  return c < 0 ? -1 : c > 0 ? 1 : 0;
}

// The first differing part decides. If one list is the start of the other, the shorter ranks
// lower: "rc.1" comes before "rc.1.1".
int compare_identifiers(std::string_view a, std::string_view b) {
  auto ia = split_dots(a), ib = split_dots(b);
  for (std::size_t i = 0; i < std::min(ia.size(), ib.size()); ++i)
    if (int c = compare_identifier(ia[i], ib[i])) return c;
  if (ia.size() == ib.size()) return 0;
  return ia.size() < ib.size() ? -1 : 1;
}

// The search resumes behind the inserted text, so a value that itself contains `from` isn't
// replaced again and the loop ends. `from` must not be empty, since an empty text is found at
// every position.
std::string replace_all(std::string text, std::string_view from, std::string_view to) {
  std::size_t pos = 0;
  while ((pos = text.find(from, pos)) != std::string::npos) {
    text.replace(pos, from.size(), to);
    pos += to.size();
  }
  return text;
}

// Needed for versions with build metadata: "1.2.0+5" becomes "1.2.0%2B5", since a bare "+" in a
// query is often read as a space.
std::string percent_encode(std::string_view s) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : s) {
    if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

std::string_view target_os() { return "linux"; }

std::string_view target_arch() {
#if defined(__x86_64__)
  return "x86_64";
#elif defined(__aarch64__)
  return "aarch64";
#elif defined(__i386__)
  return "i686";
#elif defined(__arm__)
  return "armv7";
#else
  return "unknown";
#endif
}

std::string user_agent() { return "vornelo-pdf-updater/" + version_text(running_version()); }

// Null when the member is missing or isn't text. The pointer leads into `obj`, so that object must
// stay alive and unchanged while it is used.
const std::string* text_member(const json& obj, const char* key) {
  auto it = obj.find(key);
  if (it == obj.end() || !it->is_string()) return nullptr;
  return it->get_ptr<const std::string*>();
}

std::expected<std::pair<std::string, std::string>, std::string> read_entry(const json& entry) {
  if (!entry.is_object()) return std::unexpected("a platform entry of the update feed is not an object");
  const auto* url = text_member(entry, "url");
  if (!url) return std::unexpected("the `url` field was not set on the updater response");
  const auto* sig = text_member(entry, "signature");
  if (!sig) return std::unexpected("the `signature` field was not set on the updater response");
  // Parsed only to refuse a malformed address early; the text is passed on as the feed wrote it.
  auto parsed = platform::parse_url(*url);
  if (!parsed) return std::unexpected(parsed.error());
  return std::pair{*url, *sig};
}

// Gives -1 both for a character that isn't a digit and for a range past the end, so check_rfc3339
// can probe fixed positions in a text of any length.
int digits(std::string_view s, std::size_t at, std::size_t n) {
  if (at + n > s.size()) return -1;
  int v = 0;
  for (std::size_t i = at; i < at + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return -1;
    v = v * 10 + (s[i] - '0');
  }
  return v;
}

}  // namespace

// The origin of the first configured endpoint, or an empty text when there is none or it doesn't
// parse. The telemetry code builds its ping address on this, so an empty result also means that no
// ping is sent.
std::string maker_site() {
  const json updater = effective_updater_config(context().config.updater);
  auto it = updater.find("endpoints");
  if (it == updater.end() || !it->is_array() || it->empty() || !it->at(0).is_string()) return {};
  auto parts = platform::parse_url(it->at(0).get<std::string>());
  return parts ? parts->origin : std::string();
}

const SemVer& running_version() { return context().package.version; }

std::string version_text(const SemVer& v) {
  std::string out = std::to_string(v.major) + "." + std::to_string(v.minor) + "." + std::to_string(v.patch);
  if (!v.pre.empty()) out += "-" + v.pre;
  if (!v.build.empty()) out += "+" + v.build;
  return out;
}

// Orders 1.0.0-rc.1 below 1.0.0, and 1.0.0 below 1.0.0+1. Unlike SemVer precedence, build metadata
// counts, so the equality tests in check_update and download_update also tell 1.2.0+1 from
// 1.2.0+2.
int compare_versions(const SemVer& a, const SemVer& b) {
  if (a.major != b.major) return a.major < b.major ? -1 : 1;
  if (a.minor != b.minor) return a.minor < b.minor ? -1 : 1;
  if (a.patch != b.patch) return a.patch < b.patch ? -1 : 1;
  if (a.pre.empty() != b.pre.empty()) return a.pre.empty() ? 1 : -1;
  if (int c = compare_identifiers(a.pre, b.pre)) return c;
  if (a.build.empty() != b.build.empty()) return a.build.empty() ? -1 : 1;
  return compare_identifiers(a.build, b.build);
}

nlohmann::ordered_json update_info_json(const UpdateInfo& info) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["version"] = info.version;
  out["notes"] = info.notes ? nlohmann::ordered_json(*info.notes) : nlohmann::ordered_json(nullptr);
  return out;
}

// Hands out a copy made under the lock, so the caller can go on reading it while another thread
// sets a new offer.
std::optional<UpdateInfo> UpdateState::get() const {
  std::lock_guard lock(mutex_);
  return value_;
}

void UpdateState::set(std::optional<UpdateInfo> value) {
  std::lock_guard lock(mutex_);
  value_ = std::move(value);
}

// Endpoints that aren't text are skipped. For an installed copy an empty list is no error here; it
// surfaces in check_update, which then finds no release. A portable copy fails at once, because
// its feed address is derived from the first endpoint.
std::expected<UpdaterSettings, std::string> build_updater(const json& updater_config, const SemVer& current,
                                                          bool portable, bool allow_loopback_http) {
  UpdaterSettings settings;
  settings.current = current;
  if (const auto* key = updater_config.is_object() ? text_member(updater_config, "pubkey") : nullptr)
    settings.pubkey = *key;
  std::vector<std::string> endpoints;
  if (updater_config.is_object()) {
    auto it = updater_config.find("endpoints");
    if (it != updater_config.end() && it->is_array())
      for (const auto& e : *it)
        if (e.is_string()) endpoints.push_back(e.get<std::string>());
  }
  if (portable) {
    if (endpoints.empty()) return std::unexpected("No update feed is configured.");
    auto parts = platform::parse_url(endpoints.front());
    if (!parts) return std::unexpected(parts.error());
    // A portable copy reads its own feed on the same server: only the origin of the first endpoint
    // is kept, and the remaining endpoints are dropped.
    endpoints = {parts->origin + std::string(kPortableFeedPath)};
  }
  for (const auto& e : endpoints) {
    auto parts = platform::parse_url(e);
    if (!parts) return std::unexpected(parts.error());
    // Runs after the portable replacement, so that address is held to the same rule. One
    // unacceptable endpoint refuses the whole set, even if the others use https.
    if (parts->scheme != "https" && !(allow_loopback_http && platform::is_loopback_http(parts->origin)))
      return std::unexpected("The configured updater endpoint must use a secure protocol like `https`.");
  }
  settings.endpoints = std::move(endpoints);
  return settings;
}

std::expected<UpdaterSettings, std::string> build_updater() {
  try {
    auto settings = build_updater(effective_updater_config(context().config.updater), running_version(),
                                  is_portable(), loopback_feed_allowed());
    // Without a data folder versions_file stays empty, which check_update and highest_seen_version
    // take to mean that no record is kept.
    if (settings)
      if (auto data = resolve_data_dir()) settings->versions_file = *data / "updates.json";
    return settings;
  } catch (const std::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
}

// Reads the version out of the signature's trusted comment, whose fields are separated by tabs:
// "timestamp:1", a tab and "version:v1.2.0" gives 1.2.0. The first version field decides; if it
// doesn't parse, later ones aren't tried and the result is the error.
std::expected<SemVer, std::string> signed_version(const std::string& signature, const std::string& pubkey) {
  auto comment = signed_trusted_comment(signature, pubkey);
  if (!comment) return std::unexpected(comment.error());
  constexpr std::string_view field = "version:";
  std::string_view rest = *comment;
  while (!rest.empty()) {
    // For the last field find gives npos, which the minimum turns into the rest's length. The next
    // removal is capped the same way, so it empties `rest` and ends the loop.
    const std::size_t end = std::min(rest.find('\t'), rest.size());
    std::string_view part = rest.substr(0, end);
    rest.remove_prefix(std::min(end + 1, rest.size()));
    if (!part.starts_with(field)) continue;
    part.remove_prefix(field.size());
    while (!part.empty() && part.front() == 'v') part.remove_prefix(1);
    if (auto parsed = parse_semver(part)) return *parsed;
    break;
  }
  return std::unexpected(std::string(
      "The update's signature doesn't name the version it was made for, so the update was refused."));
}

// A missing, unreadable or malformed record counts as no earlier offer, so it doesn't stop
// updates.
std::optional<SemVer> highest_seen_version(const std::filesystem::path& file) {
  if (file.empty()) return std::nullopt;
  auto text = platform::read_all(file);
  if (!text) return std::nullopt;
  json doc = json::parse(*text, nullptr, false);
  if (!doc.is_object()) return std::nullopt;
  const auto* version = text_member(doc, "highest_version");
  return version ? parse_semver(*version) : std::nullopt;
}

// The most specific key comes first, because parse_feed takes the first one it finds: with the
// bundle type "deb" on x86_64 that is "linux-x86_64-deb", then "linux-x86_64".
std::vector<std::string> platform_keys(const std::optional<std::string>& bundle_type) {
  std::string base = std::string(target_os()) + "-" + std::string(target_arch());
  if (bundle_type) return {base + "-" + *bundle_type, base};
  return {base};
}

// Replaces each placeholder both in plain braces and in braces already percent-encoded, as a
// configured address may hold either. For 1.2.0+5 on x86_64,
// "{{target}}/{{arch}}/{{current_version}}" becomes "linux/x86_64/1.2.0%2B5".
std::string expand_endpoint(std::string_view endpoint, const UpdaterSettings& settings) {
  const std::pair<std::string, std::string> values[] = {
      {"current_version", percent_encode(version_text(settings.current))},
      {"target", std::string(target_os())},
      {"arch", std::string(target_arch())},
      {"bundle_type", settings.bundle_type.value_or("unknown")},
  };
  std::string out(endpoint);
  for (const auto& [name, value] : values) {
    out = replace_all(std::move(out), "{{" + name + "}}", value);
    out = replace_all(std::move(out), "%7B%7B" + name + "%7D%7D", value);
  }
  return out;
}

std::expected<void, std::string> check_rfc3339(std::string_view s) {
  // YYYY-MM-DDTHH:MM:SS[.frac](Z|+HH:MM|-HH:MM)
  int year = digits(s, 0, 4), month = digits(s, 5, 2), day = digits(s, 8, 2);
  // The tests for -1 stand before the separators because a successful read at position 8 proves
  // that the text has at least ten characters, which makes s[4] and s[7] valid to read.
  if (year < 0 || month < 0 || day < 0 || s.size() < 10 || s[4] != '-' || s[7] != '-')
    return std::unexpected("the date is not of the form YYYY-MM-DD");
  if (month < 1 || month > 12) return std::unexpected("the month is out of range");
  static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // 2000 and 2024 are leap years, 1900 isn't.
  bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  int max_day = days[month - 1] + (month == 2 && leap ? 1 : 0);
  if (day < 1 || day > max_day) return std::unexpected("the day is out of range");
  if (s.size() < 11 || (s[10] != 'T' && s[10] != 't' && s[10] != ' '))
    return std::unexpected("the time is missing");
  int hour = digits(s, 11, 2), minute = digits(s, 14, 2), second = digits(s, 17, 2);
  if (hour < 0 || minute < 0 || second < 0 || s[13] != ':' || s[16] != ':')
    return std::unexpected("the time is not of the form HH:MM:SS");
  // A second of 60 is let through for leap seconds.
  if (hour > 23 || minute > 59 || second > 60) return std::unexpected("the time is out of range");
  std::size_t i = 19;
  if (i < s.size() && s[i] == '.') {
    std::size_t start = ++i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
    if (i == start) return std::unexpected("the fraction of a second has no digits");
  }
  if (i >= s.size()) return std::unexpected("the time zone is missing");
  if (s[i] == 'Z' || s[i] == 'z') {
    ++i;
  } else if (s[i] == '+' || s[i] == '-') {
    int oh = digits(s, i + 1, 2), om = digits(s, i + 4, 2);
    // Two digits read at i + 4 prove that the text reaches past s[i + 3], so the colon has to be
    // tested last.
    if (oh < 0 || om < 0 || s[i + 3] != ':') return std::unexpected("the time zone offset is not +HH:MM");
    if (oh > 23 || om > 59) return std::unexpected("the time zone offset is out of range");
    i += 6;
  } else {
    return std::unexpected("the time zone is not valid");
  }
  if (i != s.size()) return std::unexpected("unexpected characters after the time zone");
  return {};
}

// Accepts two shapes: a `platforms` object with an entry for each platform, or `url` and
// `signature` directly at the top level. The version may stand under `name` instead, with or
// without a leading "v". Optional members that are null count as absent, but one of the wrong type
// makes the whole feed invalid.
std::expected<Release, std::string> parse_feed(const json& feed, const std::vector<std::string>& keys) {
  if (!feed.is_object()) return std::unexpected("the update feed is not a JSON object");
  const std::string* version = text_member(feed, "version");
  if (!version) version = text_member(feed, "name");
  if (!version) return std::unexpected("the `version` field was not set on the updater response");
  std::string_view v = *version;
  while (!v.empty() && v.front() == 'v') v.remove_prefix(1);
  auto parsed = parse_semver(v);
  if (!parsed) return std::unexpected("invalid value for `version`: " + *version + " is not a semantic version");

  Release release;
  release.version = *parsed;
  if (auto it = feed.find("notes"); it != feed.end() && !it->is_null()) {
    if (!it->is_string()) return std::unexpected("invalid value for `notes`: expected text");
    release.notes = it->get<std::string>();
  }
  if (auto it = feed.find("pub_date"); it != feed.end() && !it->is_null()) {
    if (!it->is_string()) return std::unexpected("invalid value for `pub_date`: expected text");
    if (auto ok = check_rfc3339(it->get_ref<const std::string&>()); !ok)
      return std::unexpected("invalid value for `pub_date`: " + ok.error());
    release.pub_date = it->get<std::string>();
  }
  if (auto it = feed.find("platforms"); it != feed.end() && !it->is_null()) {
    if (!it->is_object()) return std::unexpected("invalid value for `platforms`: expected an object");
    // A matching entry that is broken ends in an error; the less specific key isn't tried in its
    // place.
    for (const auto& key : keys) {
      auto entry = it->find(key);
      if (entry == it->end()) continue;
      auto read = read_entry(*entry);
      if (!read) return std::unexpected(read.error());
      release.url = read->first;
      release.signature = read->second;
      return release;
    }
    std::string list = "[";
    for (std::size_t i = 0; i < keys.size(); ++i) list += (i ? ", \"" : "\"") + keys[i] + "\"";
    list += "]";
    return std::unexpected("None of the fallback platforms `" + list +
                           "` were found in the response `platforms` object");
  }
  auto read = read_entry(feed);
  if (!read) return std::unexpected(read.error());
  release.url = read->first;
  release.signature = read->second;
  return release;
}

// Has three outcomes: a release to offer, an empty optional when nothing newer exists, or an error
// text. Endpoints are tried in order until one gives a usable feed; the version and signature
// rules then apply to that feed alone, so a refused offer doesn't lead on to the next endpoint.
std::expected<std::optional<Release>, std::string> check_update(const UpdaterSettings& settings,
                                                               platform::Transport& transport) {
  std::optional<std::string> remembered;
  std::optional<Release> release;
  const auto keys = platform_keys(settings.bundle_type);
  for (const auto& endpoint : settings.endpoints) {
    std::string url = expand_endpoint(endpoint, settings);
    if (auto parts = platform::parse_url(url); !parts) return std::unexpected(parts.error());
    platform::Request request;
    request.url = url;
    request.headers = {{"Accept", "application/json"}, {"User-Agent", user_agent()}};
    auto response = transport.fetch(request);
    if (!response) {
      // Kept while the next endpoint is tried, and reported only if none gives a usable feed. A
      // later answer with a failing status doesn't replace it.
      remembered = response.error();
      continue;
    }
    long status = response->head.status;
    // No content means that the server has nothing newer, so the remaining endpoints aren't asked.
    if (status == 204) return std::optional<Release>{};
    if (status < 200 || status > 299) continue;
    json doc;
    try {
      doc = json::parse(response->body);
    } catch (const json::exception& e) {
      // A body that isn't JSON ends the check at once, whereas JSON of the wrong shape lets the
      // next endpoint have its turn.
      return std::unexpected(std::string(e.what()));
    }
    auto feed = parse_feed(doc, keys);
    if (!feed) {
      remembered = feed.error();
      continue;
    }
    remembered.reset();
    release = std::move(*feed);
    break;
  }
  if (remembered) return std::unexpected(*remembered);
  if (!release) return std::unexpected("Could not fetch a valid release JSON from the remote");
  // Comes before the signature is read, so an offer that isn't newer than the running version is
  // neither checked further nor recorded as the highest seen.
  if (compare_versions(release->version, settings.current) <= 0) return std::optional<Release>{};

  // Whoever serves the feed could label an older, validly signed package as
  // newer; only the signature says which version the package is.
  const std::string offered = version_text(release->version);
  auto vouched = signed_version(release->signature, settings.pubkey);
  if (!vouched) return std::unexpected(vouched.error());
  if (compare_versions(*vouched, release->version) != 0)
    return std::unexpected("The update feed offers version " + offered + ", but its package is signed as version " +
                           version_text(*vouched) + ", so the update was refused.");
  // Nor can an older release come back once a newer one was offered.
  const auto highest = highest_seen_version(settings.versions_file);
  // Once 1.4.0 has been offered, a feed that goes back to 1.3.0 is refused even by a copy still
  // running 1.2.0.
  if (highest && compare_versions(release->version, *highest) < 0)
    return std::unexpected("The update feed offers version " + offered + ", older than version " +
                           version_text(*highest) + " it offered before, so the update was refused.");
  // An equal version is already on record, so repeated checks don't rewrite the file. Lower ones
  // were refused above, which means that the recorded version only rises.
  if (!settings.versions_file.empty() && !(highest && compare_versions(release->version, *highest) == 0)) {
    nlohmann::ordered_json doc = {{"highest_version", offered}};
    // Kept at best: a data folder that can't be written leaves the check as it was.
    (void)platform::atomic_replace(settings.versions_file, doc.dump(2) + "\n");
  }
  return release;
}

// "+123" gives 123; "1, 2" and numbers beyond 64 bits give nothing. Without a length
// download_update reports no progress and relies on its own count of the bytes received.
std::optional<std::uint64_t> parse_content_length(std::string_view value) {
  if (value.empty()) return std::nullopt;
  for (char c : value)
    if (c < 0x21 || c > 0x7E) return std::nullopt;
  if (value.front() == '+') value.remove_prefix(1);
  if (value.empty() || !std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return std::nullopt;
  std::uint64_t n = 0;
  auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), n);
  if (ec != std::errc() || end != value.data() + value.size()) return std::nullopt;
  return n;
}

// Collects the package in memory and returns it only after its signature and signed version have
// been checked, so no caller gets unverified bytes. `progress` may be empty.
std::expected<std::string, std::string> download_update(const Release& release,
                                                        const UpdaterSettings& settings,
                                                        platform::Transport& transport,
                                                        const std::function<void(unsigned)>& progress,
                                                        std::uint64_t max_bytes) {
  platform::Request request;
  request.url = release.url;
  request.headers = {{"Accept", "application/octet-stream"}, {"User-Agent", user_agent()}};
  std::string package;
  std::optional<std::uint64_t> length;
  std::uint64_t received = 0;
  bool refused = false;
  bool too_large = false;
  platform::Sink sink{
      [&](const platform::Head& head) {
        if (head.status < 200 || head.status > 299) {
          refused = true;
          return false;
        }
        if (auto cl = head.header("Content-Length")) length = parse_content_length(*cl);
        if (length && *length > max_bytes) {
          too_large = true;
          return false;
        }
        return true;
      },
      [&](std::string_view piece) {
        received += piece.size();
        // Counted before the piece is appended, so `package` never grows beyond max_bytes even
        // when Content-Length is missing or too small.
        if (received > max_bytes) {
          too_large = true;
          return false;
        }
        // A length of zero would divide by zero. With 200 bytes announced, 50 received reports 25;
        // the cap holds at 100 if more arrives than was announced.
        if (length && *length > 0 && progress)
          progress(static_cast<unsigned>(std::min<std::uint64_t>(received * 100 / *length, 100)));
        package.append(piece);
        return true;
      }};
  auto head = transport.send(request, sink);
  if (!head) return std::unexpected(head.error());
  if (refused || head->status < 200 || head->status > 299) {
    std::string_view phrase = platform::reason_phrase(head->status);
    return std::unexpected("`Download request failed with status: " + std::to_string(head->status) + " " +
                           (phrase.empty() ? std::string("<unknown status code>") : std::string(phrase)) +
                           "`");
  }
  if (too_large)
    return std::unexpected("The update is larger than " + std::to_string(max_bytes >> 20) +
                           " MB, more than any release, so it was not downloaded.");
  if (auto ok = verify_update_signature(package, release.signature, settings.pubkey); !ok)
    return std::unexpected(ok.error());
  // check_update compares these versions too, but this function accepts a Release from any caller
  // and so doesn't rely on that.
  auto vouched = signed_version(release.signature, settings.pubkey);
  if (!vouched) return std::unexpected(vouched.error());
  if (compare_versions(*vouched, release.version) != 0)
    return std::unexpected("The package is signed as version " + version_text(*vouched) + ", not " +
                           version_text(release.version) + ", so the update was refused.");
  return package;
}

// Returns the environment managed by the app's state, creating it on first use. Reading it back
// after `manage` hands out the one the state holds, because callers must share one `installing`
// flag and one downloaded package for the commands to work together.
std::shared_ptr<UpdaterEnv> updater_env(App& app) {
  if (auto env = app.state().get<UpdaterEnv>()) return env;
  auto env = std::make_shared<UpdaterEnv>();
  env->transport = platform::curl_transport(transport_options());
  // Only an installed copy is tested for being writable here; a portable one passes.
  env->preflight = [] () -> std::expected<void, std::string> {
    if (is_portable()) return {};
    return check_installation_writable(running_update_target());
  };
  env->install = [](App& a, std::string_view package) {
    return is_portable() ? install_portable_update(a, package, running_update_target())
                         : install_installed_update(a, package, running_update_target());
  };
  app.state().manage(env);
  return app.state().get<UpdaterEnv>();
}

std::shared_ptr<UpdateState> update_state(App& app) {
  if (auto state = app.state().get<UpdateState>()) return state;
  app.state().manage(std::make_shared<UpdateState>());
  return app.state().get<UpdateState>();
}

nlohmann::ordered_json read_update_status(const SemVer& current, const UpdateState& state) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["current_version"] = version_text(current);
  auto offer = state.get();
  out["available"] = offer ? update_info_json(*offer) : nlohmann::ordered_json(nullptr);
  return out;
}

namespace {

// Checks and stores the outcome; the event follows the store, so a page
// that asks for the status on the event sees this offer.
std::expected<UpdaterSettings, std::string> check_and_store(App& app) {
  auto env = updater_env(app);
  auto settings = env->build();
  if (!settings) return std::unexpected(settings.error());
  auto result = check_update(*settings, *env->transport);
  if (!result) return std::unexpected(result.error());
  std::optional<UpdateInfo> info;
  if (*result) info = UpdateInfo{version_text((*result)->version), (*result)->notes};
  // An empty result clears an older offer, while a failed check returned earlier and leaves the
  // stored one as it was.
  update_state(app)->set(info);
  if (info) app.emit("update-available", json(update_info_json(*info)));
  return settings;
}

}  // namespace

// Drops the error, so a failed background check shows nothing and the loop simply tries again at
// its next turn.
void run_update_check(App& app) { (void)check_and_store(app); }

// `stop` is looked at only in the rests, so a check that has begun runs to its end before the loop
// returns.
void update_check_loop(App& app, Schedule schedule, std::stop_token stop) {
  if (!rest_for(stop, schedule.first)) return;
  for (;;) {
    run_update_check(app);
    if (!rest_for(stop, schedule.every)) return;
  }
}

Reply cmd_get_update_status(const Call& call) {
  return Reply{Reply::Kind::json, read_update_status(running_version(), *update_state(call.app)).dump()};
}

// Answers from the stored state that check_and_store has just set, so the reply has the same form
// as cmd_get_update_status.
Reply cmd_check_for_update(const Call& call) {
  auto settings = check_and_store(call.app);
  if (!settings) return Reply::error(settings.error());
  return Reply{Reply::Kind::json, read_update_status(settings->current, *update_state(call.app)).dump()};
}

namespace {

// Held for a download or an install: the update card and the sidebar pill
// can both ask before either shows progress, and a second run beside the
// first would swap files twice.
struct Busy {
  std::atomic<bool>& flag;
  // False when the flag was already set. The constructor doesn't wait, so the caller must test
  // this and give up.
  bool taken;
  explicit Busy(std::atomic<bool>& f) : flag(f), taken(!f.exchange(true)) {}
  ~Busy() {
    // Only the holder clears the flag; otherwise a refused second call would release it while the
    // first is still running.
    if (taken) flag = false;
  }
};

constexpr std::string_view busy_text = "An update is already being installed.";

}  // namespace

Reply cmd_download_update(const Call& call) {
  App& app = call.app;
  auto env = updater_env(app);
  Busy busy(env->installing);
  if (!busy.taken) return Reply::error(std::string(busy_text));
  {
    // A package of an earlier offer is never installed in place of this one.
    std::lock_guard lock(env->downloaded_mutex);
    env->downloaded.reset();
  }
  auto settings = env->build();
  if (!settings) return Reply::error(settings.error());
  // Asks the feed again, because the stored offer is filled with the version and notes only, not
  // the address and signature a download needs.
  auto offer = check_update(*settings, *env->transport);
  if (!offer) return Reply::error(offer.error());
  if (!*offer) return Reply::error("You're already on the latest version.");
  if (!env->install) return Reply::error("This copy of Vornelo PDF can't install updates.");
  // Tested before the download, so an installation that can't be written fails before the package
  // is fetched.
  if (env->preflight)
    if (auto ok = env->preflight(); !ok) return Reply::error(ok.error());
  auto package = download_update(**offer, *settings, *env->transport,
                                 [&](unsigned percent) { app.emit("update-progress", percent); });
  if (!package) return Reply::error(package.error());
  const std::string version = version_text((*offer)->version);
  {
    // Locked only to store the finished package, not during the download.
    std::lock_guard lock(env->downloaded_mutex);
    env->downloaded = UpdaterEnv::Downloaded{version, std::move(*package)};
  }
  return Reply{Reply::Kind::json, json{{"version", version}}.dump()};
}

Reply cmd_install_update(const Call& call) {
  App& app = call.app;
  auto env = updater_env(app);
  Busy busy(env->installing);
  if (!busy.taken) return Reply::error(std::string(busy_text));
  std::optional<UpdaterEnv::Downloaded> ready;
  {
    std::lock_guard lock(env->downloaded_mutex);
    ready = std::move(env->downloaded);
    // Moving from an optional leaves it engaged with a moved-from value, so without the reset a
    // later install would find an emptied package and take it for a real one.
    env->downloaded.reset();
  }
  if (!ready) return Reply::error("The update isn't downloaded yet. Choose Update now again.");
  if (!env->install) return Reply::error("This copy of Vornelo PDF can't install updates.");
  // Runs without downloaded_mutex held; the Busy flag is what keeps a second download or install
  // out meanwhile. After a success nothing is put back, so another install needs a new download.
  if (auto ok = env->install(app, ready->package); !ok) {
    // Verified once, still good for another try.
    std::lock_guard lock(env->downloaded_mutex);
    if (!env->downloaded) env->downloaded = std::move(ready);
    return Reply::error(ok.error());
  }
  return Reply::null();
}

}  // namespace vno
