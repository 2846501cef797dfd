/*
 * Tests a store of recently opened files against a real temporary folder, checking both the lists
 * it returns and the bytes it leaves in recent.json. Most calls go through a freshly made store,
 * so what one call saved reaches the next through the file and not through memory. A counting
 * clock makes the timestamps predictable. The free functions that parse the document, name a path,
 * rewrite drive paths and look up a mount point are checked with tables of cases.
 */
#include "recent.hpp"

#include <sys/stat.h>

#include <filesystem>
#include <thread>

#include <gtest/gtest.h>

#include "platform/mount_point.hpp"
#include "support/temp_dir.hpp"

namespace fs = std::filesystem;
using vno::RecentFile;
using vno::RecentStore;
using vno::testing::read_bytes;
using vno::testing::TempDir;
using vno::testing::write_bytes;

namespace {

// The stores made here call back into this struct through captured pointers, so it must outlive
// them and stay where it is.
struct Fixture {
  TempDir tmp;
  fs::path data = tmp / "data";
  // Goes up by one per clock reading: the first add is stamped 1700000000000 and the third
  // 1700000000002.
  std::uint64_t now = 1'700'000'000'000;
  vno::PortablePaths paths;

  Fixture() { fs::create_directories(data); }
  // Makes a new store over the same folder on each call. It is given paths as they stand at that
  // moment, so a test can change them between two calls.
  RecentStore store() {
    return RecentStore([this]() -> std::expected<fs::path, std::string> { return data; },
                       [this] { return now++; }, paths);
  }
  // Returns the path of a real file under docs. The default content is three bytes, which shows up
  // as size 3 in the entry.
  fs::path file(const std::string& name, const std::string& bytes = "pdf") {
    write_bytes(tmp / "docs" / name, bytes);
    return tmp / "docs" / name;
  }
  fs::path recent_json() const { return data / "recent.json"; }
};

// Reduces a list to its paths, so order and membership compare in one step without times and
// sizes.
std::vector<std::string> paths_of(const std::vector<RecentFile>& list) {
  std::vector<std::string> out;
  for (const auto& f : list) out.push_back(f.path);
  return out;
}

}  // namespace

TEST(RecentFiles, NoFileGivesEmptyListAndOnlyRemoveCreatesIt) {
  Fixture f;
  EXPECT_TRUE(f.store().get().empty());
  EXPECT_FALSE(fs::exists(f.recent_json()));
  // Removing a path that isn't listed still saves the list. That creates the file here, since get
  // alone left the folder as it was.
  auto removed = f.store().remove("/nowhere.pdf");
  ASSERT_TRUE(removed);
  EXPECT_TRUE(removed->empty());
  EXPECT_EQ(read_bytes(f.recent_json()), "[]");
  struct stat st {};
  ::stat(f.recent_json().c_str(), &st);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(RecentFiles, AddWritesNewestFirstInTheStoredFormat) {
  Fixture f;
  auto a = f.file("a.pdf", "12345");
  ASSERT_TRUE(f.store().add(a.string()));
  auto list = f.store().add(f.file("b.pdf").string());
  ASSERT_TRUE(list);
  ASSERT_EQ(list->size(), 2u);
  // The older entry comes second. Its size is the byte count of "12345" and its time is the
  // clock's first value.
  EXPECT_EQ((*list)[1], (RecentFile{a.string(), "a.pdf", 1'700'000'000'000, 5}));
  // The comparison is byte for byte, so indentation, member order and the lack of a final newline
  // are part of the format.
  std::string want = "[\n  {\n    \"path\": \"" + (f.tmp / "docs/b.pdf").string() +
                     "\",\n    \"name\": \"b.pdf\",\n    \"opened_at\": 1700000000001,\n    \"size\": 3\n  },\n"
                     "  {\n    \"path\": \"" + a.string() +
                     "\",\n    \"name\": \"a.pdf\",\n    \"opened_at\": 1700000000000,\n    \"size\": 5\n  }\n]";
  EXPECT_EQ(read_bytes(f.recent_json()), want);
  EXPECT_EQ(f.store().get(), *list);
}

TEST(RecentFiles, CapOfFifteenDropsTheOldest) {
  Fixture f;
  // Sixteen adds, f0 to f15, are one more than fits: f0 falls off the end and f1 becomes the last.
  for (int i = 0; i < 16; ++i) ASSERT_TRUE(f.store().add(f.file("f" + std::to_string(i) + ".pdf").string()));
  auto list = f.store().get();
  ASSERT_EQ(list.size(), 15u);
  EXPECT_EQ(list.front().name, "f15.pdf");
  EXPECT_EQ(list.back().name, "f1.pdf");
}

TEST(RecentFiles, DedupeIsExactBecauseLinuxPathsAreCaseSensitive) {
  Fixture f;
  auto upper = f.file("A.pdf", "upper");
  auto lower = f.file("a.pdf", "lower-case");
  ASSERT_TRUE(f.store().add(upper.string()));
  ASSERT_TRUE(f.store().add(lower.string()));
  // The file grows from 5 to 17 bytes between its two adds. Adding a listed path again must move
  // it to the front with a fresh size and time, not make a second entry.
  write_bytes(upper, "upper, now longer");
  auto list = f.store().add(upper.string());
  ASSERT_TRUE(list);
  EXPECT_EQ(paths_of(*list), (std::vector<std::string>{upper.string(), lower.string()}));
  EXPECT_EQ(list->front().size, 17u);
  EXPECT_EQ(list->front().opened_at, 1'700'000'000'002u);

  auto after = f.store().remove(lower.string());
  ASSERT_TRUE(after);
  EXPECT_EQ(paths_of(*after), std::vector<std::string>{upper.string()});
  // Removing by another spelling removes nothing.
  auto same = f.store().remove((f.tmp / "docs/a.PDF").string());
  EXPECT_EQ(paths_of(*same), std::vector<std::string>{upper.string()});
}

TEST(RecentFiles, VanishedFileIsDroppedAndTheFileRewritten) {
  Fixture f;
  auto keep = f.file("keep.pdf");
  ASSERT_TRUE(f.store().add(keep.string()));
  // A path that names no file is accepted and recorded with size 0; add doesn't prune the entry it
  // has just made. The get that follows does.
  auto added = f.store().add((f.tmp / "never-there.pdf").string());
  ASSERT_TRUE(added);
  ASSERT_EQ(added->size(), 2u);
  EXPECT_EQ(added->front().size, 0u);
  auto list = f.store().get();
  EXPECT_EQ(paths_of(list), std::vector<std::string>{keep.string()});
  // The file is parsed directly because another get would prune by itself and hide an entry still
  // on disk.
  EXPECT_EQ(vno::parse_recent_document(read_bytes(f.recent_json())), list);

  // A later add also prunes entries whose file is gone.
  auto gone = f.file("gone.pdf");
  ASSERT_TRUE(f.store().add(gone.string()));
  fs::remove(gone);
  auto next = f.store().add(f.file("next.pdf").string());
  EXPECT_EQ(paths_of(*next), (std::vector<std::string>{(f.tmp / "docs/next.pdf").string(), keep.string()}));
}

TEST(RecentFiles, DocumentParsing) {
  const std::string good = R"({"path": "/p.pdf", "name": "p.pdf", "opened_at": 5, "size": 7})";
  struct Case {
    const char* name;
    std::string text;
    size_t entries;
  };
  // Reading is all or nothing: one bad entry empties the whole result. A missing size is accepted,
  // but a size that is null or fractional is not.
  const Case cases[] = {
      {"valid", "[" + good + "]", 1},
      {"size missing reads as 0, extra members skipped", R"([{"path":"/p","name":"p","opened_at":1,"x":[1]}])", 1},
      {"empty array", "[]", 0},
      {"not JSON", "[{", 0},
      {"an object, not an array", good, 0},
      {"entry not an object", "[" + good + ", 3]", 0},
      {"opened_at missing", R"([{"path":"/p","name":"p"}])", 0},
      {"size null", R"([{"path":"/p","name":"p","opened_at":1,"size":null}])", 0},
      {"negative opened_at", R"([{"path":"/p","name":"p","opened_at":-1}])", 0},
      {"fractional size", R"([{"path":"/p","name":"p","opened_at":1,"size":1.5}])", 0},
      {"path not text", R"([{"path":1,"name":"p","opened_at":1}])", 0},
      {"duplicate member", R"([{"path":"/p","path":"/q","name":"p","opened_at":1}])", 0},
      {"one bad entry spoils all", "[" + good + R"(, {"path":"/p","name":"p","opened_at":"1"}])", 0},
      {"not UTF-8", "[{\"path\":\"/\xff\",\"name\":\"p\",\"opened_at\":1}]", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(vno::parse_recent_document(c.text).size(), c.entries);
  }
  auto list = vno::parse_recent_document("[" + good + "]");
  EXPECT_EQ(list.at(0), (RecentFile{"/p.pdf", "p.pdf", 5, 7}));
}

TEST(RecentFiles, CorruptFileReadsEmptyAndIsReplacedByTheNextSave) {
  Fixture f;
  // This is well-formed JSON apart from naming opened_at twice, which is enough for the whole
  // document to be refused.
  write_bytes(f.recent_json(), R"([{"path":"/p","name":"p","opened_at":1,"opened_at":2}])");
  EXPECT_TRUE(f.store().get().empty());
  auto a = f.file("a.pdf");
  auto list = f.store().add(a.string());
  ASSERT_EQ(list->size(), 1u);
  EXPECT_EQ(vno::parse_recent_document(read_bytes(f.recent_json())).size(), 1u);
}

TEST(RecentFiles, FailedSaveReportsAndKeepsTheFile) {
  Fixture f;
  auto a = f.file("a.pdf");
  ASSERT_TRUE(f.store().add(a.string()));
  std::string before = read_bytes(f.recent_json());

  // Here the lookup of the data folder itself fails, and its message must come back unchanged as
  // the error of add.
  RecentStore no_folder([]() -> std::expected<fs::path, std::string> { return std::unexpected("unknown path"); },
                        [] { return 1; }, {});
  auto r1 = no_folder.add(a.string());
  ASSERT_FALSE(r1);
  EXPECT_EQ(r1.error(), "unknown path");

  // A folder where recent.json should be: the rename can't replace it.
  fs::path blocked_data = f.tmp / "blocked";
  fs::create_directories(blocked_data / "recent.json" / "x");
  RecentStore blocked([&]() -> std::expected<fs::path, std::string> { return blocked_data; }, [] { return 1; }, {});
  auto r2 = blocked.add(a.string());
  ASSERT_FALSE(r2);
  // Error 21 is EISDIR, which rename gives when a plain file would replace a folder.
  EXPECT_EQ(r2.error(), "Couldn't save " + (blocked_data / "recent.json").string() + ": Is a directory (os error 21)");
  EXPECT_EQ(read_bytes(f.recent_json()), before);
}

TEST(RecentFiles, NameIsTheLastComponent) {
  struct Case {
    const char* path;
    const char* name;
  };
  // Trailing slashes and a final "." are passed over, so "/a/b/." gives "b". Where there is no
  // last name to take, as with "/" or a path ending in "..", the whole path comes back.
  const Case cases[] = {
      {"/home/u/a.pdf", "a.pdf"}, {"/home/u/dir/", "dir"}, {"/home/u/dir//", "dir"}, {"/", "/"},
      {"/home/..", "/home/.."},   {"rel.pdf", "rel.pdf"},   {"/a/b/.", "b"},          {"", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(vno::recent_name(c.path), c.name);
  }
}

TEST(RecentFiles, PortableCopyStoresPathsRelativeToItsDrive) {
  // The flag decides whether to_stored shortens paths; from_stored resolves the "*:" form whenever
  // a mount point is known, even with the flag off.
  vno::PortablePaths here{true, fs::path("/media/u/STICK")};
  vno::PortablePaths elsewhere{false, fs::path("/run/media/v/STICK/")};
  vno::PortablePaths unknown{false, std::nullopt};
  struct Case {
    const char* name;
    const vno::PortablePaths& paths;
    std::string path;
    std::string stored;
  };
  // Each pair is checked in both directions, so a path stored unchanged must also read back
  // unchanged. The STICKY case shows that the prefix has to end at a component boundary.
  const Case cases[] = {
      {"on the drive", here, "/media/u/STICK/docs/a.pdf", "*:/docs/a.pdf"},
      {"a sibling mount with a longer name", here, "/media/u/STICKY/a.pdf", "/media/u/STICKY/a.pdf"},
      {"the mount point itself", here, "/media/u/STICK", "/media/u/STICK"},
      {"elsewhere", here, "/home/u/a.pdf", "/home/u/a.pdf"},
      {"installed copy stores as given", elsewhere, "/run/media/v/STICK/a.pdf", "/run/media/v/STICK/a.pdf"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.paths.to_stored(c.path), c.stored);
    EXPECT_EQ(c.paths.from_stored(c.stored), c.path);
  }
  // The drive mounted somewhere else on another machine.
  EXPECT_EQ(elsewhere.from_stored("*:/docs/a.pdf"), "/run/media/v/STICK/docs/a.pdf");
  // A mount point that ends in a slash must not double it: "*:/x.pdf" under "/" becomes "/x.pdf",
  // not "//x.pdf".
  EXPECT_EQ(vno::PortablePaths({true, fs::path("/")}).from_stored("*:/x.pdf"), "/x.pdf");
  EXPECT_EQ(unknown.from_stored("*:/docs/a.pdf"), "*:/docs/a.pdf");
}

TEST(RecentFiles, PortableRoundTripThroughTheFile) {
  Fixture f;
  f.paths = {true, f.tmp / "stick"};
  write_bytes(f.tmp / "stick/docs/a.pdf", "x");
  ASSERT_TRUE(f.store().add((f.tmp / "stick/docs/a.pdf").string()));
  // The file must hold the short form, while get below hands out the full path again.
  EXPECT_NE(read_bytes(f.recent_json()).find("\"*:/docs/a.pdf\""), std::string::npos);
  EXPECT_EQ(paths_of(f.store().get()), std::vector<std::string>{(f.tmp / "stick/docs/a.pdf").string()});

  // Without a known mount point the stored form names no file and is dropped.
  f.paths = {true, std::nullopt};
  EXPECT_TRUE(f.store().get().empty());
}

TEST(MountPoint, LongestWholeComponentMatchWithEscapes) {
  // Mount tables write a space inside a path as the octal escape \040, so it has to be decoded
  // before paths are compared.
  const std::string table =
      "/dev/vda1 / ext4 rw 0 0\n"
      "/dev/sdb1 /media/u/MY\\040STICK vfat rw 0 0\n"
      "/dev/sdc1 /media/u/MY vfat rw 0 0\n"
      "tmpfs /run tmpfs rw 0 0\n";
  struct Case {
    const char* path;
    const char* mount;
  };
  // "/" matches all of these paths, so the longest match must win. "/media/u/MYX/app" still falls
  // back to "/", because MY is only part of its component.
  const Case cases[] = {
      {"/media/u/MY STICK/vornelo", "/media/u/MY STICK"},
      {"/media/u/MY/app", "/media/u/MY"},
      {"/media/u/MYX/app", "/"},
      {"/run/user/1000", "/run"},
      {"/home/u", "/"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto m = vno::platform::mount_point_in(table, c.path);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->string(), c.mount);
  }
  EXPECT_FALSE(vno::platform::mount_point_in("", "/x"));
}

// Each thread has its own store object, so reading, changing and saving the list must be kept
// together across stores, not just within one. Otherwise two adds could start from the same list
// and the later save would lose the other's entry.
TEST(RecentFiles, OverlappingAddsLoseNoEntry) {
  Fixture f;
  std::vector<fs::path> files;
  for (int i = 0; i < 12; ++i) files.push_back(f.file("t" + std::to_string(i) + ".pdf"));
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      auto store = f.store();
      // Thread t takes files 3t to 3t+2, so thread 2 adds t6 to t8. The total of 12 stays below
      // the cap of 15, so a missing entry can't be blamed on the cap.
      for (int i = 0; i < 3; ++i) ASSERT_TRUE(store.add(files[t * 3 + i].string()));
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(f.store().get().size(), 12u);
}
