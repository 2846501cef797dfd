#pragma once
// The anonymous usage ping: a random install id kept in `telemetry.json`,
// the product word and the version, sent while the user allows it. Nothing
// else is sent and every failure is silent.
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "app.hpp"
#include "background.hpp"
#include "platform/http.hpp"

namespace vno {

// The UUID text forms kept as stored: 32 hex digits, 8-4-4-4-12 with
// hyphens, that in braces, or "urn:uuid:" and the hyphenated form.
bool is_uuid_text(std::string_view text);
// A random version-4 UUID, hyphenated, lower-case.
std::string new_install_id();
// The install id of a `telemetry.json` text: {"install_id": "..."} or
// ["..."]; none when the text has another shape.
std::optional<std::string> read_telemetry_file(std::string_view text);
// The stored id when it is a UUID; otherwise a new one, written to `file`
// (a failed write is ignored).
std::string load_or_create_install_id(const std::filesystem::path& file);

std::string ping_body(std::string_view install_id, std::string_view version);

struct TelemetryEnv {
  std::string url;  // empty: no ping is sent
  std::shared_ptr<platform::Transport> transport;
  std::function<bool()> usage_stats;  // read afresh before every ping
  std::string version;
};
// The standard environment: the maker's ping address, the system's HTTPS
// client, the PrefsStore managed by `app`.
TelemetryEnv default_telemetry_env(App& app);

// One ping; true when the server answered 2xx.
bool send_ping(const TelemetryEnv& env, std::string_view install_id);

// Settles the id, then pings on the schedule until `stop` is requested.
void telemetry_loop(const std::filesystem::path& data_dir, Schedule schedule, const TelemetryEnv& env,
                    std::stop_token stop);

}  // namespace vno
