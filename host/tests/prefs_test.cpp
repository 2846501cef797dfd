/*
 * Exercises the stored preferences at three levels: PrefsStore loading and saving prefs.json in a
 * folder, the get and set handlers called directly, and set_prefs sent through the dispatcher. The
 * tests work in temporary folders, so what a store wrote is read back as raw bytes or by a second
 * load. Loading is expected to fall back to usage_stats true on input it can't take, while the set
 * command has to refuse such input with an exact message. In the command tests one store sits in
 * the fake app's state, so successive calls share its value.
 */
#include "prefs.hpp"

#include <sys/stat.h>

#include <filesystem>
#include <optional>
#include <thread>

#include <gtest/gtest.h>

#include "support/fake_app.hpp"
#include "support/temp_dir.hpp"
#include "support/unprivileged.hpp"

namespace fs = std::filesystem;
using vno::Prefs;
using vno::PrefsStore;
using vno::testing::read_bytes;
using vno::testing::TempDir;
using vno::testing::write_bytes;

TEST(Prefs, LoadTable) {
  struct Case {
    const char* name;
    std::optional<std::string> file;  // none: no prefs.json
    bool usage_stats;
  };
  // True is also the fallback, so the rows that expect false are the ones proving the file was
  // read. "[false]" is taken as the record by position; "[false, false]" is too long and a
  // repeated member is refused, so both end at true although they hold nothing but false.
  const Case cases[] = {
      {"no file", std::nullopt, true},
      {"false with another member", R"({"usage_stats": false, "theme": "dark"})", false},
      {"true", "{\n  \"usage_stats\": true\n}", true},
      {"empty object", "{}", true},
      {"usage_stats as text", R"({"usage_stats": "false"})", true},
      {"not JSON", "usage_stats=false", true},
      {"truncated", "{\n  \"usage_stats\": fal", true},
      {"array holding false", "[false]", false},
      {"empty array", "[]", true},
      {"array of two", "[false, false]", true},
      {"repeated member", R"({"usage_stats": false, "usage_stats": false})", true},
      {"not UTF-8", "{\"usage_stats\": false, \"x\": \"\xff\"}", true},
      {"a number", "0", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir tmp;
    if (c.file) write_bytes(tmp / "prefs.json", *c.file);
    PrefsStore store = PrefsStore::load(tmp.path());
    EXPECT_EQ(store.get().usage_stats, c.usage_stats);
    EXPECT_EQ(store.path(), tmp / "prefs.json");
    EXPECT_EQ(fs::exists(tmp / "prefs.json"), c.file.has_value());  // loading writes nothing
  }
  // A folder standing where the file should be, and a data folder that doesn't exist, both have to
  // load as the default.
  TempDir tmp;
  fs::create_directory(tmp / "prefs.json");
  EXPECT_TRUE(PrefsStore::load(tmp.path()).get().usage_stats);
  EXPECT_TRUE(PrefsStore::load(tmp / "missing-folder").get().usage_stats);
}

TEST(Prefs, SetWritesThePrivateThreeLineFileAndDropsOtherMembers) {
  TempDir tmp;
  // Starting from true with a second member, the exact bytes below show both the changed value and
  // the loss of "theme".
  write_bytes(tmp / "prefs.json", R"({"usage_stats": true, "theme": "dark"})");
  PrefsStore store = PrefsStore::load(tmp.path());
  auto set = store.set(Prefs{false});
  ASSERT_TRUE(set);
  EXPECT_FALSE(set->usage_stats);
  EXPECT_FALSE(store.get().usage_stats);
  EXPECT_EQ(read_bytes(tmp / "prefs.json"), "{\n  \"usage_stats\": false\n}");
  EXPECT_FALSE(PrefsStore::load(tmp.path()).get().usage_stats);

  TempDir fresh;
  PrefsStore first = PrefsStore::load(fresh.path());
  ASSERT_TRUE(first.set(Prefs{true}));
  struct stat st {};
  ASSERT_EQ(::stat((fresh / "prefs.json").c_str(), &st), 0);
  // The mask drops the file-type bits. What is left must be read and write for the owner alone, on
  // a file that set had to create.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(Prefs, FailedWriteKeepsValueAndFile) {
  TempDir tmp;
  fs::path data = tmp / "data";
  // Nothing else makes the data folder, so write_bytes has to create it along with the file.
  write_bytes(data / "prefs.json", "{\n  \"usage_stats\": true\n}");
  // 0555 leaves the folder readable but lets nothing be created or renamed in it, so it has to
  // come after the file is in place.
  fs::permissions(data, fs::perms(0555));
  // Permission bits don't hold root back, hence the unprivileged run. Its outcome comes back as
  // one string, the error and the value still in memory joined by a bar.
  std::string got = vno::testing::run_unprivileged(tmp.path(), [&] {
    PrefsStore store = PrefsStore::load(data);
    auto r = store.set(Prefs{false});
    std::string out = r ? "stored" : r.error();
    return out + (store.get().usage_stats ? "|true" : "|false");
  });
  EXPECT_EQ(got, "Permission denied (os error 13)|true");
  EXPECT_EQ(read_bytes(data / "prefs.json"), "{\n  \"usage_stats\": true\n}");
}

TEST(Prefs, OverlappingSetsLeaveFileAndMemoryAgreeing) {
  TempDir tmp;
  PrefsStore store = PrefsStore::load(tmp.path());
  std::vector<std::thread> threads;
  // Neighbouring threads start on opposite values because t shifts the alternation. Which value
  // wins is left open; what counts is that file and memory end on the same one.
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 25; ++i) ASSERT_TRUE(store.set(Prefs{(t + i) % 2 == 0}));
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(PrefsStore::load(tmp.path()).get(), store.get());
  EXPECT_EQ(fs::directory_iterator(tmp.path())->path().filename(), "prefs.json");
}

TEST(Prefs, Commands) {
  TempDir tmp;
  vno::testing::FakeApp app;
  app.state().manage(std::make_shared<PrefsStore>(PrefsStore::load(tmp.path())));
  auto run = [&](vno::Handler h, vno::json args) {
    vno::Request r;
    r.args = std::move(args);
    return h(vno::Call{r, app});
  };
  EXPECT_EQ(run(vno::cmd_get_prefs, vno::json::object()).data, R"({"usage_stats":true})");
  // The unknown member x is let through and dropped: the reply holds the record alone.
  EXPECT_EQ(run(vno::cmd_set_prefs, {{"prefs", {{"usage_stats", false}, {"x", 1}}}}).data, R"({"usage_stats":false})");
  EXPECT_EQ(run(vno::cmd_get_prefs, vno::json::object()).data, R"({"usage_stats":false})");

  auto bad = run(vno::cmd_set_prefs, {{"prefs", {{"usage_stats", "no"}}}});
  EXPECT_FALSE(bad.ok());
  EXPECT_EQ(bad.data, "invalid args `prefs` for command `set_prefs`: invalid type: string \"no\", expected a boolean");
  // The refused call must leave the false from the earlier set on disk.
  EXPECT_EQ(read_bytes(tmp / "prefs.json"), "{\n  \"usage_stats\": false\n}");

  // An empty record means the default.
  EXPECT_EQ(run(vno::cmd_set_prefs, {{"prefs", vno::json::object()}}).data, R"({"usage_stats":true})");
  EXPECT_EQ(read_bytes(tmp / "prefs.json"), "{\n  \"usage_stats\": true\n}");
}

// Through the dispatcher, as the page calls it: both forms a Prefs may take.
TEST(Prefs, SetPrefsTakesAnObjectOrAnArrayOfOneBoolean) {
  TempDir tmp;
  vno::testing::FakeApp app;
  app.state().manage(std::make_shared<PrefsStore>(PrefsStore::load(tmp.path())));
  struct Case {
    const char* name;
    vno::json prefs;
    bool ok;
    std::string reply;
  };
  const std::string prefix = "invalid args `prefs` for command `set_prefs`: ";
  // An array of two is refused by its length here, whereas loading one from prefs.json gives the
  // default. Rows share one store, and the empty array follows a row that stored false, so its
  // true can't be a value left over.
  const Case cases[] = {
      {"object", {{"usage_stats", false}}, true, R"({"usage_stats":false})"},
      {"array of one boolean", vno::json::array({true}), true, R"({"usage_stats":true})"},
      {"array of false", vno::json::array({false}), true, R"({"usage_stats":false})"},
      {"empty array", vno::json::array(), true, R"({"usage_stats":true})"},
      {"array of two", vno::json::array({false, false}), false,
       prefix + "invalid length 2, expected struct Prefs with 1 element"},
      {"array of text", vno::json::array({"no"}), false, prefix + "invalid type: string \"no\", expected a boolean"},
      {"text", "no", false, prefix + "invalid type: string \"no\", expected struct Prefs"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    vno::Request r;
    r.name = "set_prefs";
    r.args = {{"prefs", c.prefs}};
    std::optional<vno::Reply> reply;
    // The reply is read right after this call without waiting, so the handler has to answer before
    // dispatch_command returns.
    ASSERT_TRUE(vno::dispatch_command(std::move(r), app, [&](vno::Reply got) { reply = std::move(got); }));
    ASSERT_TRUE(reply.has_value());
    EXPECT_EQ(reply->ok(), c.ok);
    EXPECT_EQ(reply->data, c.reply);
  }
}
