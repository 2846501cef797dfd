/*
 * Tests a store that keeps recovery documents and the binary blobs they name in a private folder,
 * first directly and then through the command handlers. Documents are JSON files whose "blobs"
 * array names blob files in a subfolder. Removing a document also prunes blobs that no stored
 * document names, except recently stored ones. The tests therefore control two things: which
 * documents name a blob, and how old its file looks compared with the store's clock.
 */
#include "recovery.hpp"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "support/fake_app.hpp"
#include "support/run_handler.hpp"
#include "support/temp_dir.hpp"

namespace fs = std::filesystem;
using vno::RecoveryEntry;
using vno::RecoveryStore;
using vno::testing::read_bytes;
using vno::testing::TempDir;
using vno::testing::write_bytes;

namespace {

constexpr std::uint64_t hour_ms = 3'600'000;
// A put whose request carried JSON: the store holds the dispatcher's refusal.
const vno::BodyValue no_bytes = std::unexpected(std::string("the request carried no raw bytes"));

// Members are initialised in the order they are declared, so tmp and now must stand before store,
// which is built from the one and reads the other.
struct Fixture {
  TempDir tmp;
  // Real now: blob ages come from the file system's clock.
  std::uint64_t now = vno::platform::system_now_ms();
  RecoveryStore store{tmp.path(), [this] { return now; }};
  fs::path blobs() const { return tmp / "recovery/blobs"; }

  // Pretends a blob was stored long ago, so only a reference keeps it.
  void age(const std::string& name) {
    // Moves the file's times to two hours before now, past the grace period. The clock counts
    // milliseconds, so it is divided by 1000 for tv_sec.
    timespec times[2];
    times[0].tv_sec = times[1].tv_sec = static_cast<time_t>((now - 2 * hour_ms) / 1000);
    times[0].tv_nsec = times[1].tv_nsec = 0;
    ASSERT_EQ(::utimensat(AT_FDCWD, (blobs() / name).c_str(), times, 0), 0);
  }
  // The blob has to be stored first: age changes the times of an existing file, and storing
  // afterwards would make it look fresh again.
  void put_old_blob(const std::string& name) {
    ASSERT_TRUE(store.put_blob(name, std::string_view("bytes of " + name)));
    age(name);
  }
  // Directory order is unspecified, so the names are sorted to make comparisons stable.
  std::vector<std::string> blob_names() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(blobs())) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
};

// Builds a document naming the given blobs. Starting from an explicit array makes an empty list
// come out as [] and not as null.
std::string doc(std::initializer_list<const char*> blobs) {
  vno::json d = {{"v", 1}, {"blobs", vno::json::array()}};
  for (const char* b : blobs) d["blobs"].push_back(b);
  return d.dump();
}

}  // namespace

TEST(Recovery, NameTable) {
  struct Case {
    const char* name;
    std::string text;
    bool ok;
  };
  // Names become file names, so the accepted set is narrow: 1 to 128 ASCII letters, digits,
  // hyphens or underscores. Having no dot or slash also rules out "../x".
  const Case cases[] = {
      {"empty", "", false},
      {"128 letters", std::string(128, 'a'), true},
      {"129 letters", std::string(129, 'a'), false},
      {"front-end document id", "doc-k3j9x2", true},
      {"sha-256 hex", std::string(64, 'f'), true},
      {"underscore", "a_b", true},
      {"dot", "a.b", false},
      {"space", "a b", false},
      {"climbing out", "../x", false},
      {"non-ASCII letter", "\xc3\xa9", false},
      {"slash", "a/b", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(vno::is_recovery_name(c.text), c.ok);
  }
  // The rule must hold at the store's own entry points too, whichever kind of item the name
  // belongs to.
  Fixture f;
  EXPECT_EQ(f.store.put_doc("a.b", "{}").error(), "bad recovery name");
  EXPECT_EQ(f.store.put_blob("", std::string_view("x")).error(), "bad recovery name");
  EXPECT_EQ(f.store.get_blob("../x").error(), "bad recovery name");
  EXPECT_EQ(f.store.remove("a b").error(), "bad recovery name");
}

TEST(Recovery, PutListAndThePrivateFolders) {
  Fixture f;
  auto empty = f.store.list();
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());
  // The text is stored without being parsed: this one lacks its closing brace. The second put
  // under the same id replaces it.
  ASSERT_TRUE(f.store.put_doc("doc-1", R"({"not":"checked")"));
  ASSERT_TRUE(f.store.put_doc("doc-1", "second \xc3\xa9"));
  EXPECT_EQ(*f.store.list(), (std::vector<RecoveryEntry>{{"doc-1", "second \xc3\xa9"}}));
  for (const auto& [path, mode] : std::vector<std::pair<fs::path, unsigned>>{
           {f.tmp / "recovery", 0700}, {f.blobs(), 0700}, {f.tmp / "recovery/doc-1.json", 0600}}) {
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, mode) << path;
  }
}

TEST(Recovery, ListSkipsWhatIsNotADocument) {
  Fixture f;
  ASSERT_TRUE(f.store.put_doc("kept", "{}"));
  fs::path dir = f.tmp / "recovery";
  // The suffix must be exactly ".json", with something before it, on a regular file holding valid
  // UTF-8. "two.dots.json" is listed as "two.dots", although put_doc would refuse that id.
  write_bytes(dir / "upper.JSON", "{}");
  write_bytes(dir / "left.json.tmp", "{}");
  write_bytes(dir / "left.tmp", "{}");
  write_bytes(dir / "binary.json", "\xff\xfe");
  write_bytes(dir / "two.dots.json", "2");
  write_bytes(dir / ".json", "hidden");
  fs::create_directory(dir / "folder.json");
  auto list = f.store.list();
  ASSERT_TRUE(list);
  std::vector<std::string> ids;
  for (const auto& e : *list) ids.push_back(e.id);
  std::sort(ids.begin(), ids.end());
  EXPECT_EQ(ids, (std::vector<std::string>{"kept", "two.dots"}));
}

TEST(Recovery, ReferencedBlobs) {
  struct Case {
    const char* name;
    std::string json;
    std::vector<std::string> refs;
  };
  // Strings directly inside the top-level array count, in their order. Numbers, nulls and nested
  // values are passed over without spoiling the rest, so B2 and B3 are not found.
  const Case cases[] = {
      {"strings only, top level", R"({"blobs": ["B1", 5, null, ["B2"], {"x": "B3"}, "B4"]})", {"B1", "B4"}},
      {"a single string", R"({"blobs": "B1"})", {}},
      {"not an object", R"(["B1"])", {}},
      {"no blobs member", R"({"files": ["B1"]})", {}},
      {"damaged", R"({"blobs": ["B1")", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(vno::referenced_blobs(c.json), c.refs);
  }
}

TEST(Recovery, DeletePrunesBlobsNoDocumentNames) {
  Fixture f;
  // The blobs are made old so that the grace period can't keep them and the references alone
  // decide.
  for (const char* b : {"B1", "B2", "B3", "LOWER"}) f.put_old_blob(b);
  ASSERT_TRUE(f.store.put_doc("D1", doc({"B1", "B2"})));
  ASSERT_TRUE(f.store.put_doc("D2", doc({"B2", "lower"})));
  // D2 remains and names B2, so B1, which D1 alone named, and B3, which no document named, go in
  // the same step.
  ASSERT_TRUE(f.store.remove("D1"));
  // Names compare case-sensitively: "lower" doesn't keep "LOWER".
  EXPECT_EQ(f.blob_names(), std::vector<std::string>{"B2"});
  EXPECT_EQ(f.store.list()->size(), 1u);
  ASSERT_TRUE(f.store.remove("D2"));
  EXPECT_TRUE(f.blob_names().empty());
  EXPECT_TRUE(f.store.list()->empty());
}

TEST(Recovery, DeleteOfUnknownIdStillPrunesAndDamagedDocumentsProtectNothing) {
  Fixture f;
  f.put_old_blob("B1");
  f.put_old_blob("B2");
  // The text contains "B1" but doesn't parse, so it yields no references and B1 is pruned. The
  // document itself stays listed.
  ASSERT_TRUE(f.store.put_doc("broken", R"({"blobs": ["B1")"));
  ASSERT_TRUE(f.store.put_doc("good", doc({"B2"})));
  // Nothing is deleted under this id, yet the call succeeds and runs the prune.
  ASSERT_TRUE(f.store.remove("never-stored"));
  EXPECT_EQ(f.blob_names(), std::vector<std::string>{"B2"});
  EXPECT_EQ(f.store.list()->size(), 2u);
}

// The page sends a snapshot's blobs before its document; a delete of another
// document in between must not take them.
TEST(Recovery, BlobPutBeforeItsDocumentSurvivesAPrune) {
  Fixture f;
  // OLD and NEW are equally unreferenced; their age is what separates them when "other" is
  // removed.
  f.put_old_blob("OLD");
  ASSERT_TRUE(f.store.put_blob("NEW", std::string_view("pdf bytes")));
  ASSERT_TRUE(f.store.put_doc("other", doc({})));
  ASSERT_TRUE(f.store.remove("other"));
  EXPECT_EQ(f.blob_names(), std::vector<std::string>{"NEW"});

  // Re-sending a stored blob marks it as wanted again.
  f.age("NEW");
  // A stored blob needs no body, so even the refused one succeeds. The put must renew the file's
  // time, or the next remove would prune NEW.
  ASSERT_TRUE(f.store.put_blob("NEW", no_bytes));
  ASSERT_TRUE(f.store.remove("other"));
  EXPECT_EQ(f.blob_names(), std::vector<std::string>{"NEW"});

  ASSERT_TRUE(f.store.put_doc("mine", doc({"NEW"})));
  // Past the grace period only the reference keeps it.
  f.now += 2 * hour_ms;
  // The store's clock now runs two hours ahead, so NEW counts as old although its file was touched
  // moments ago.
  ASSERT_TRUE(f.store.remove("other"));
  EXPECT_EQ(f.blob_names(), std::vector<std::string>{"NEW"});
  ASSERT_TRUE(f.store.remove("mine"));
  EXPECT_TRUE(f.blob_names().empty());
}

// A redacted document's unredacted original goes at once, unless a stored
// document still names it; the grace period doesn't keep it.
TEST(Recovery, DroppedBlobsGoAtOnceUnlessNamed) {
  Fixture f;
  ASSERT_TRUE(f.store.put_blob("ORIGINAL", std::string_view("unredacted")));
  ASSERT_TRUE(f.store.put_blob("SHARED", std::string_view("also in another document")));
  ASSERT_TRUE(f.store.put_blob("REDACTED", std::string_view("pictures")));
  ASSERT_TRUE(f.store.put_doc("mine", doc({"REDACTED"})));
  ASSERT_TRUE(f.store.put_doc("other", doc({"SHARED"})));
  // All of these are fresh, so a prune would spare them. ORIGINAL goes, SHARED stays because
  // "other" names it, and a name that was never stored is no error.
  ASSERT_TRUE(f.store.drop_blobs({"ORIGINAL", "SHARED", "NEVER-STORED"}));
  EXPECT_EQ(f.blob_names(), (std::vector<std::string>{"REDACTED", "SHARED"}));
  // Names are checked here as well, so a path that climbs out of the blob folder can't reach a
  // document.
  EXPECT_EQ(f.store.drop_blobs({"../mine.json"}).error(), "bad recovery name");
  EXPECT_EQ(f.store.list()->size(), 2u);
}

TEST(Recovery, BlobsPutGetAndHas) {
  Fixture f;
  // The explicit length keeps the zero byte and what follows it; without it the string would end
  // after "%PDF".
  const std::string bytes("%PDF\0\xff", 6);
  const std::string hash(64, 'a');
  // For a blob not yet stored the body matters: its error is passed on and no file is created.
  EXPECT_EQ(f.store.put_blob(hash, no_bytes).error(), no_bytes.error());
  EXPECT_FALSE(fs::exists(f.blobs() / hash));
  ASSERT_TRUE(f.store.put_blob(hash, std::string_view(bytes)));
  EXPECT_EQ(*f.store.get_blob(hash), bytes);
  // Stored already: the body isn't looked at, not even its kind.
  ASSERT_TRUE(f.store.put_blob(hash, no_bytes));
  ASSERT_TRUE(f.store.put_blob(hash, std::string_view("different")));
  EXPECT_EQ(*f.store.get_blob(hash), bytes);

  EXPECT_EQ(f.store.get_blob("missing").error(), "Recovery data is missing: No such file or directory (os error 2)");
  // Answers come in the order asked. A malformed name is reported as absent instead of failing the
  // whole query.
  EXPECT_EQ(*f.store.has_blobs({hash, "a b", "valid"}), (std::vector<bool>{true, false, false}));
  EXPECT_TRUE(f.store.has_blobs({})->empty());
  struct stat st {};
  ::stat((f.blobs() / hash).c_str(), &st);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(Recovery, CommandsReadTheHashHeaderAndTheDataFolder) {
  // The handlers find their folder through XDG_DATA_HOME, so it is pointed at the temporary folder
  // before the first command and unset at the end.
  TempDir tmp;
  ::setenv("XDG_DATA_HOME", tmp.path().c_str(), 1);
  vno::testing::FakeApp app;
  // Without raw the request counts as JSON. With it, the bytes travel in the body and the blob's
  // name in a header.
  auto run = [&](vno::Handler h, vno::json args, std::vector<vno::Header> headers = {},
                 std::optional<std::string> raw = std::nullopt) {
    vno::Request r;
    r.args = std::move(args);
    r.headers = std::move(headers);
    if (raw) {
      r.raw = true;
      r.body = *raw;
    }
    return vno::testing::run_handler(h, r, app);
  };
  // With no hash header there is no usable name. The next calls show that the header's name is
  // matched in either case and that its value is percent-decoded.
  EXPECT_EQ(run(vno::cmd_recovery_put_blob, {}, {}, std::string("x")).data, "bad recovery name");
  EXPECT_EQ(run(vno::cmd_recovery_put_blob, {}, {{"x-hash", "%zz"}}, std::string("x")).data, "bad percent-encoding");
  EXPECT_EQ(run(vno::cmd_recovery_put_blob, {}, {{"X-Hash", "h1"}}).data, "expected raw PDF bytes");
  EXPECT_EQ(run(vno::cmd_recovery_put_blob, {}, {{"X-Hash", "h1"}}, std::string("blob")).data, "null");
  EXPECT_EQ(run(vno::cmd_recovery_put_doc, {{"id", "d1"}, {"json", R"({"blobs":["h1"]})"}}).data, "null");
  // The document travels as a JSON string inside the reply, not as a nested object, so its quotes
  // are escaped.
  EXPECT_EQ(run(vno::cmd_recovery_list, vno::json::object()).data, R"([{"id":"d1","json":"{\"blobs\":[\"h1\"]}"}])");
  EXPECT_EQ(run(vno::cmd_recovery_has_blobs, {{"hashes", {"h1", "h2"}}}).data, "[true,false]");
  auto blob = run(vno::cmd_recovery_get_blob, {{"hash", "h1"}});
  EXPECT_EQ(blob.kind, vno::Reply::Kind::bytes);
  EXPECT_EQ(blob.data, "blob");
  EXPECT_EQ(run(vno::cmd_recovery_delete, {{"id", "d1"}}).data, "null");
  EXPECT_EQ(run(vno::cmd_recovery_list, vno::json::object()).data, "[]");
  ::unsetenv("XDG_DATA_HOME");
}

