/*
 * Reads test settings from the environment and turns them into the values that the updater, the
 * sandbox and the ping use. Every lookup goes through test_env, whose version without
 * VNO_AUTOMATION finds nothing, so the functions above it need no build check of their own.
 */
#include "test_overrides.hpp"

#include <charconv>

#include "platform/env.hpp"

namespace vno {

namespace {

#ifdef VNO_AUTOMATION
std::optional<std::string> test_env(const char* name) { return platform::env_nonempty(name); }
#else
std::optional<std::string> test_env(const char*) { return std::nullopt; }
#endif

// from_chars stops quietly at the first character that isn't a digit, so the end is checked too:
// "12x" is refused, as are "-5", an empty text and a number beyond 64 bits.
std::optional<std::uint64_t> whole_number(std::string_view s) {
  std::uint64_t v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size() || s.empty()) return std::nullopt;
  return v;
}

}  // namespace

bool automation_build() {
#ifdef VNO_AUTOMATION
  return true;
#else
  return false;
#endif
}

json effective_updater_config(const json& compiled) {
  json out = compiled;
  auto feed = test_env("VNO_TEST_UPDATE_FEED");
  auto key = test_env("VNO_TEST_UPDATE_PUBKEY");
  // With no override set, the compiled section goes back untouched, even if it isn't an object.
  if (!feed && !key) return out;
  if (!out.is_object()) out = json::object();
  if (feed) out["endpoints"] = json::array({*feed});
  if (key) out["pubkey"] = *key;
  return out;
}

// Tied to the feed address, so replacing the public key alone doesn't admit plain http.
bool loopback_feed_allowed() { return test_env("VNO_TEST_UPDATE_FEED").has_value(); }

std::optional<std::filesystem::path> sandbox_bwrap_override() {
  auto path = test_env("VNO_TEST_BWRAP");
  if (!path) return std::nullopt;
  return std::filesystem::path(*path);
}

platform::Options transport_options() {
  platform::Options options;
  options.loopback_http = loopback_feed_allowed();
  return options;
}

// "500,2000" rests 500 ms once and 2000 ms between rounds. "0,2000" is accepted too; "1,2,3"
// isn't, because "2,3" is no whole number.
std::optional<Schedule> parse_schedule_ms(const std::string& text) {
  auto comma = text.find(',');
  if (comma == std::string::npos) return std::nullopt;
  auto first = whole_number(std::string_view(text).substr(0, comma));
  auto every = whole_number(std::string_view(text).substr(comma + 1));
  // A rest of zero would spin the loop.
  if (!first || !every || *every == 0) return std::nullopt;
  return Schedule{std::chrono::milliseconds(*first), std::chrono::milliseconds(*every)};
}

std::optional<Schedule> ping_schedule_override() {
  auto text = test_env("VNO_TEST_PING_SCHEDULE_MS");
  return text ? parse_schedule_ms(*text) : std::nullopt;
}

}  // namespace vno
