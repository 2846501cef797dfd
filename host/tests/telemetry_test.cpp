/*
 * Checks how the install id is stored and replaced, what the ping loop sends and when, and how the
 * standard environment follows the preference. The id tests use a fresh folder for each case. The
 * loop tests run telemetry_loop on a jthread against a local TLS server; the end of the inner
 * scope requests a stop and joins, so requests counted after it are final.
 */
#include "telemetry.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <regex>
#include <thread>

#include "prefs.hpp"
#include "support/fake_app.hpp"
#include "support/temp_dir.hpp"
#include "support/tls_server.hpp"

namespace vno {
namespace {

using namespace std::chrono_literals;
using testing::read_bytes;
using testing::ServerRequest;
using testing::ServerResponse;
using testing::TempDir;
using testing::TlsServer;
using testing::write_bytes;

// The third group must start with 4 and the fourth with 8, 9, a or b, as in a version 4 UUID.
// Upper-case digits don't match, so a stored upper-case id can't pass for a new one.
const std::regex kNewId("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$");

TEST(TelemetryId, StoredUuidFormsAreKeptAsTheyAre) {
  struct Case {
    const char* name;
    const char* file;
    const char* id;
  } cases[] = {
      {"hyphenated", R"({"install_id":"0b6c3f0e-5d0a-4e8e-9a4c-2f1e0d9c8b7a"})", "0b6c3f0e-5d0a-4e8e-9a4c-2f1e0d9c8b7a"},
      {"upper case, no hyphens", R"({"install_id":"0B6C3F0E5D0A4E8E9A4C2F1E0D9C8B7A"})",
       "0B6C3F0E5D0A4E8E9A4C2F1E0D9C8B7A"},
      {"braces", R"({"install_id":"{0b6c3f0e-5d0a-4e8e-9a4c-2f1e0d9c8b7a}"})",
       "{0b6c3f0e-5d0a-4e8e-9a4c-2f1e0d9c8b7a}"},
      {"urn", R"({"install_id":"urn:uuid:0b6c3f0e-5d0a-4e8e-9a4c-2f1e0d9c8b7a"})",
       "urn:uuid:0b6c3f0e-5d0a-4e8e-9a4c-2f1e0d9c8b7a"},
      {"nil uuid, spaces around, another key", " {\"other\": 1, \"install_id\" : \"00000000-0000-0000-0000-000000000000\"} \n",
       "00000000-0000-0000-0000-000000000000"},
      {"array form", R"(["0b6c3f0e-5d0a-4e8e-9a4c-2f1e0d9c8b7a"])", "0b6c3f0e-5d0a-4e8e-9a4c-2f1e0d9c8b7a"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const auto file = dir / "telemetry.json";
    write_bytes(file, c.file);
    // The id comes back exactly as spelt in the file, with its braces, urn prefix or letter case,
    // not in a normalised form.
    EXPECT_EQ(load_or_create_install_id(file), c.id);
    EXPECT_EQ(read_bytes(file), c.file) << "a kept id is not rewritten";
  }
}

TEST(TelemetryId, AnythingElseIsReplacedByANewLowerCaseV4Id) {
  // Several rows hold a well-formed id, so only what surrounds it can make them fail: the key
  // given twice, text after the object, or a second array element.
  struct Case {
    const char* name;
    std::optional<std::string> file;  // none: no file
  } cases[] = {
      {"no file", std::nullopt},
      {"empty", ""},
      {"not JSON", "install_id=1"},
      {"not a uuid", R"({"install_id":"hello"})"},
      {"a number", R"({"install_id":42})"},
      {"the key twice", R"({"install_id":"0b6c3f0e-5d0a-4e8e-9a4c-2f1e0d9c8b7a","install_id":"0b6c3f0e-5d0a-4e8e-9a4c-2f1e0d9c8b7a"})"},
      {"trailing text", R"({"install_id":"0b6c3f0e-5d0a-4e8e-9a4c-2f1e0d9c8b7a"} x)"},
      {"array of two", R"(["0b6c3f0e-5d0a-4e8e-9a4c-2f1e0d9c8b7a","x"])"},
      {"uuid with a bad digit", R"({"install_id":"0b6c3f0e-5d0a-4e8e-9a4c-2f1e0d9c8b7g"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const auto file = dir / "telemetry.json";
    if (c.file) write_bytes(file, *c.file);
    const std::string id = load_or_create_install_id(file);
    EXPECT_TRUE(std::regex_match(id, kNewId)) << id;
    // The comparison is byte for byte, so the new file has no spaces and no final newline; it must
    // also be created where there was none.
    EXPECT_EQ(read_bytes(file), R"({"install_id":")" + id + R"("})");
  }
  EXPECT_NE(new_install_id(), new_install_id());
}

TEST(TelemetryId, AFolderThatCantBeWrittenStillGivesAnId) {
  TempDir dir;
  // The parent folder doesn't exist. Only a valid id is required here, not that it was stored.
  const auto id = load_or_create_install_id(dir / "missing-folder" / "telemetry.json");
  EXPECT_TRUE(std::regex_match(id, kNewId));
}

// The server's handler reads `status` on the server's thread, so `status` is declared before
// `server`: it is built first and outlives the joined thread. Both flags are atomic because a test
// changes them while other threads read them.
struct PingFixture : ::testing::Test {
  std::atomic<int> status{200};
  TlsServer server{[this](const ServerRequest&) { return ServerResponse{status.load(), {}, "thanks"}; }};
  std::atomic<bool> allowed{true};
  TelemetryEnv env;
  TempDir data;

  void SetUp() override {
    env.url = server.url("/api/ping");
    env.transport = platform::curl_transport({server.ca_file().string(), false});
    // Reads the flag at each call, so a test can flip the preference while the loop is running.
    env.usage_stats = [this] { return allowed.load(); };
    env.version = "0.2.3";
  }
};

TEST_F(PingFixture, SendsExactlyTheIdProductAndVersion) {
  write_bytes(data / "telemetry.json", R"({"install_id":"0B6C3F0E5D0A4E8E9A4C2F1E0D9C8B7A"})");
  {
    // The two times are the wait before the first ping and the rest between cycles. An hour's rest
    // leaves room for just one ping, and the loop must break off that rest when stopped, or the
    // join would hold up the test.
    std::jthread loop([&](std::stop_token stop) { telemetry_loop(data.path(), {10ms, 1h}, env, stop); });
    // Polls for up to five seconds, and goes on as soon as the request is recorded.
    for (int i = 0; i < 500 && server.requests().empty(); ++i) std::this_thread::sleep_for(10ms);
  }
  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  const auto& r = requests[0];
  EXPECT_EQ(r.method, "POST");
  EXPECT_EQ(r.path, "/api/ping");
  // The stored id goes out with its upper case intact, and the order of the keys matters to this
  // comparison.
  EXPECT_EQ(r.body, R"({"install_id":"0B6C3F0E5D0A4E8E9A4C2F1E0D9C8B7A","product":"pdf","version":"0.2.3"})");
  EXPECT_EQ(r.header("Content-Type").value_or(""), "application/json");
  // Nothing else of ours: the transfer's own headers only.
  for (const auto& [name, value] : r.headers) {
    SCOPED_TRACE(name);
    std::string lower = name;
    for (auto& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    // Headers that HTTP clients often add, such as User-Agent or Accept, would fail here.
    EXPECT_TRUE(lower == "host" || lower == "content-type" || lower == "content-length") << value;
  }
}

TEST_F(PingFixture, NoRequestWhileUsageStatsIsOffButTheIdIsSettled) {
  allowed = false;
  {
    // 300 ms leaves time for about fourteen cycles of 20 ms, so a loop that ignored the preference
    // would have sent something.
    std::jthread loop([&](std::stop_token stop) { telemetry_loop(data.path(), {5ms, 20ms}, env, stop); });
    std::this_thread::sleep_for(300ms);
  }
  EXPECT_TRUE(server.requests().empty());
  // The id file must exist although nothing was sent: settling the id doesn't depend on the
  // preference.
  EXPECT_TRUE(std::regex_search(read_bytes(data / "telemetry.json"), std::regex("install_id")));
}

TEST_F(PingFixture, FollowsTheScheduleAndThePreferenceOfEachCycle) {
  status = 500;  // a refused ping changes nothing: the next one comes on time
  allowed = false;
  std::chrono::steady_clock::duration took{};
  const auto start = std::chrono::steady_clock::now();
  {
    // Cycles fall at about 150, 350 and 550 ms. The first is skipped, as the preference is still
    // off; it is switched on at about 250 ms, so the pings come at 350 and 550.
    std::jthread loop([&](std::stop_token stop) { telemetry_loop(data.path(), {150ms, 200ms}, env, stop); });
    std::this_thread::sleep_for(250ms);
    EXPECT_TRUE(server.requests().empty()) << "switched off before the first ping";
    allowed = true;  // takes effect at the next cycle, not at once
    EXPECT_TRUE(server.requests().empty());
    for (int i = 0; i < 400 && server.requests().size() < 2; ++i) std::this_thread::sleep_for(10ms);
    // The clock started before the loop did, so a slow machine can only lengthen this and the
    // lower bound below still holds.
    took = std::chrono::steady_clock::now() - start;
  }
  ASSERT_GE(server.requests().size(), 2u);
  // First wait, the skipped cycle's rest, one more rest.
  EXPECT_GE(took, 150ms + 2 * 200ms);
  const auto ids = server.requests();
  // The whole bodies are compared, so the product and version must stay the same too.
  EXPECT_EQ(ids[0].body, ids[1].body) << "one id per run";
}

TEST(Ping, TheStandardEnvironmentAsksThePreferenceEachTime) {
  testing::FakeApp app;
  TempDir dir;
  // Made before any store is managed, so the checks below pass only if usage_stats looks for the
  // store at each call.
  auto env = default_telemetry_env(app);
  EXPECT_FALSE(env.usage_stats()) << "no preference store: nothing may be sent";
  auto store = std::make_shared<PrefsStore>(dir / "prefs.json", Prefs{true});
  app.state().manage(store);
  EXPECT_TRUE(env.usage_stats());
  ASSERT_TRUE(store->set(Prefs{false}));
  EXPECT_FALSE(env.usage_stats());
  EXPECT_TRUE(env.url.ends_with("/api/ping")) << env.url;
}

TEST(Ping, UnreachableServerIsSilent) {
  TelemetryEnv env;
  // Nothing is expected to listen on port 1, so the connection fails; send_ping must report that
  // as false and not throw.
  env.url = "https://127.0.0.1:1/api/ping";
  env.transport = platform::curl_transport({"", false});
  env.version = "0.2.3";
  EXPECT_FALSE(send_ping(env, "x"));
  env.url = "https://vornelo.invalid/api/ping";  // the placeholder site is never looked up
  EXPECT_FALSE(send_ping(env, "x"));
}

}  // namespace
}  // namespace vno
