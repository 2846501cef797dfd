/*
 * Keeps a random install id on disk and posts it with the version at intervals. telemetry_loop
 * settles the id, rests, and then asks usage_stats before each send_ping, so a changed choice
 * takes effect at the next round without a restart. default_telemetry_env supplies the address,
 * transport and choice; when the address or transport is missing, send_ping returns before
 * building a request.
 */
#include "telemetry.hpp"

#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

#include <cctype>

#include "platform/file_io.hpp"
#include "prefs.hpp"
#include "test_overrides.hpp"
#include "updater.hpp"

namespace vno {

namespace {

// The length is checked first, so the loop can't read past the end of a short text.
bool hex_run(std::string_view s, std::size_t from, std::size_t n) {
  if (from + n > s.size()) return false;
  for (std::size_t i = from; i < from + n; ++i)
    if (!std::isxdigit(static_cast<unsigned char>(s[i]))) return false;
  return true;
}

bool hyphenated(std::string_view s) {
  if (s.size() != 36) return false;
  return hex_run(s, 0, 8) && s[8] == '-' && hex_run(s, 9, 4) && s[13] == '-' && hex_run(s, 14, 4) &&
         s[18] == '-' && hex_run(s, 19, 4) && s[23] == '-' && hex_run(s, 24, 12);
}

}  // namespace

// The length alone picks the one form that could fit: 38 is the 36 hyphenated characters plus two
// braces, 45 is the same 36 after the nine of "urn:uuid:".
bool is_uuid_text(std::string_view s) {
  if (s.size() == 32) return hex_run(s, 0, 32);
  if (s.size() == 36) return hyphenated(s);
  if (s.size() == 38) return s.front() == '{' && s.back() == '}' && hyphenated(s.substr(1, 36));
  if (s.size() == 45) return s.starts_with("urn:uuid:") && hyphenated(s.substr(9));
  return false;
}

std::string new_install_id() {
  unsigned char b[16];
  std::size_t got = 0;
  // getrandom may be interrupted and return -1, which must not be added to the count. The loop
  // ends only once all 16 bytes are filled.
  while (got < sizeof b) {
    ssize_t n = ::getrandom(b + got, sizeof b - got, 0);
    if (n > 0) got += static_cast<std::size_t>(n);
  }
  // Only the upper bits are replaced: 0xAB in b[6] becomes 0x4B, and 0xFF in b[8] becomes 0xBF.
  b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40);  // version 4
  b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);  // RFC 4122 variant
  static const char* hex = "0123456789abcdef";
  std::string out;
  for (int i = 0; i < 16; ++i) {
    // Hyphens before bytes 4, 6, 8 and 10 give the 8-4-4-4-12 grouping that hyphenated() checks.
    if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
    out += hex[b[i] >> 4];
    out += hex[b[i] & 15];
  }
  return out;
}

std::optional<std::string> read_telemetry_file(std::string_view text) {
  int id_keys = 0;
  json doc;
  try {
    doc = json::parse(text, [&](int depth, json::parse_event_t event, json& parsed) {
      // Depth 1 means a member of the outermost object, so an "install_id" nested deeper isn't
      // counted. Counting has to happen during the parse, because the finished object holds just
      // one of two equal keys.
      if (depth == 1 && event == json::parse_event_t::key && parsed == "install_id") ++id_keys;
      return true;
    });
  } catch (const json::exception&) {
    return std::nullopt;
  }
  if (doc.is_object()) {
    // The key given twice makes the file invalid, whichever value wins.
    if (id_keys != 1) return std::nullopt;
    const auto& v = doc["install_id"];
    if (!v.is_string()) return std::nullopt;
    return v.get<std::string>();
  }
  if (doc.is_array() && doc.size() == 1 && doc[0].is_string()) return doc[0].get<std::string>();
  return std::nullopt;
}

std::string load_or_create_install_id(const std::filesystem::path& file) {
  if (auto text = platform::read_all(file)) {
    if (auto id = read_telemetry_file(*text); id && is_uuid_text(*id)) return *id;
  }
  std::string id = new_install_id();
  json record = json::object();
  record["install_id"] = id;
  // If the file can't be opened or written, the new id still serves this run, but the next call
  // finds no valid one and makes another.
  platform::UniqueFd fd(::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
  if (fd) (void)platform::write_all(fd.get(), record.dump());
  return id;
}

std::string ping_body(std::string_view install_id, std::string_view version) {
  // Keys in this order; a JSON object type would sort them.
  return "{\"install_id\":" + json(std::string(install_id)).dump() + ",\"product\":\"pdf\",\"version\":" +
         json(std::string(version)).dump() + "}";
}

TelemetryEnv default_telemetry_env(App& app) {
  TelemetryEnv env;
  try {
    if (auto site = maker_site(); !site.empty()) env.url = site + std::string(kPingPath);
    env.version = version_text(running_version());
  } catch (const std::exception&) {
    env.url.clear();  // a broken configuration sends nothing
  }
  env.transport = platform::curl_transport(transport_options());
  // Holds `app` by reference, so the environment must not outlive it. The store is looked up on
  // each call, not when the environment is built.
  env.usage_stats = [&app] {
    auto prefs = app.state().get<PrefsStore>();
    // Without the store the user's choice can't be known: send nothing.
    return prefs && prefs->get().usage_stats;
  };
  return env;
}

bool send_ping(const TelemetryEnv& env, std::string_view install_id) {
  if (env.url.empty() || !env.transport) return false;
  platform::Request request;
  request.method = "POST";
  request.url = env.url;
  request.headers = {{"Content-Type", "application/json"}};
  request.body = ping_body(install_id, env.version);
  request.timeout_seconds = 15;
  // The answer's body is accepted and dropped; only the status decides the result.
  platform::Sink sink{nullptr, [](std::string_view) { return true; }};
  auto head = env.transport->send(request, sink);
  return head && head->status >= 200 && head->status <= 299;
}

void telemetry_loop(const std::filesystem::path& data_dir, Schedule schedule, const TelemetryEnv& env,
                    std::stop_token stop) {
  const std::string id = load_or_create_install_id(data_dir / "telemetry.json");
  if (!rest_for(stop, schedule.first)) return;
  for (;;) {
    if (env.usage_stats && env.usage_stats()) (void)send_ping(env, id);
    if (!rest_for(stop, schedule.every)) return;
  }
}

}  // namespace vno
