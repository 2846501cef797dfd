/*
 * Tests the storing, listing and deleting of signature images, kept as PNG files named after the
 * millisecond they were saved in. The name is both the id and the record of the creation time, so
 * most tests turn on which names are given out, accepted or skipped. Clocks stand still to force
 * collisions. The two write failures are provoked in ways that don't touch the test process's own
 * rights and limits.
 */
#include "signatures.hpp"

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "support/fake_app.hpp"
#include "support/run_handler.hpp"
#include "support/temp_dir.hpp"
#include "support/unprivileged.hpp"

namespace fs = std::filesystem;
using vno::testing::read_bytes;
using vno::testing::TempDir;
using vno::testing::write_bytes;

namespace {
// The eight bytes that open every PNG file. Saving checks these alone, so the tests can put
// anything after them.
const std::string png_magic("\x89PNG\r\n\x1a\n", 8);
// Gives the same time on each reading, so ids are known in advance and repeated saves collide.
vno::platform::Clock frozen(std::uint64_t t) {
  return [t] { return t; };
}
}  // namespace

TEST(Signatures, SavesExactBytesInAPrivateFolder) {
  TempDir tmp;
  // The 17 bytes after the signature include a zero byte and 0xff, to show that the data isn't
  // handled as text.
  const std::string png = png_magic + std::string("anything at all\0\xff", 17);
  auto saved = vno::save_signature(tmp.path(), png, frozen(1'700'000'000'123));
  ASSERT_TRUE(saved) << saved.error();
  fs::path file = tmp / "signatures/1700000000123.png";
  EXPECT_EQ(*saved, (vno::SignatureInfo{"1700000000123", file.string(), 1'700'000'000'123}));
  EXPECT_EQ(read_bytes(file), png);
  struct stat st {};
  ::stat((tmp / "signatures").c_str(), &st);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ::stat(file.c_str(), &st);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(Signatures, SavesInOneMillisecondGetTheNextIds) {
  TempDir tmp;
  auto clock = frozen(5000);
  auto a = vno::save_signature(tmp.path(), png_magic + "a", clock);
  auto b = vno::save_signature(tmp.path(), png_magic + "b", clock);
  fs::create_directories(tmp / "signatures/5002.png");  // a folder takes an id too
  // The clock still says 5000, so the search steps past 5000 and 5001, which are files, and 5002,
  // which is a folder, to 5003.
  auto c = vno::save_signature(tmp.path(), png_magic + "c", clock);
  ASSERT_TRUE(a && b && c);
  EXPECT_EQ(a->id, "5000");
  EXPECT_EQ(b->id, "5001");
  EXPECT_EQ(c->id, "5003");
  EXPECT_EQ(read_bytes(tmp / "signatures/5000.png"), png_magic + "a");
  EXPECT_EQ(read_bytes(tmp / "signatures/5001.png"), png_magic + "b");
}

TEST(Signatures, RejectsWhatIsNotAPng) {
  TempDir tmp;
  // The near misses matter most: seven correct bytes alone, and seven correct bytes followed by a
  // wrong eighth.
  for (const std::string& body : {std::string(), png_magic.substr(0, 7), std::string("GIF89a.."), std::string("\x89PNG\r\n\x1a", 7) + "x"}) {
    auto r = vno::save_signature(tmp.path(), body, frozen(1));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "Not a PNG image");
  }
  EXPECT_FALSE(fs::exists(tmp / "signatures/1.png"));

  vno::testing::FakeApp app;
  // A request not marked as raw is refused before its content is looked at, with a message of its
  // own.
  vno::Request json_body;
  EXPECT_EQ(vno::testing::run_handler(vno::cmd_save_signature, json_body, app).data,
            "save_signature expects raw PNG bytes");
}

TEST(Signatures, ListFiltersNamesAndSortsNewestFirst) {
  TempDir tmp;
  fs::path dir = tmp / "signatures";
  // 24 digits are still an accepted name, while the 25 ones below are not. The number doesn't fit
  // in 64 bits, so it sorts last with 0, behind "0001", which reads as 1.
  const std::string max24(24, '9');  // past 64 bits: created 0
  for (const std::string& name : std::vector<std::string>{"1000.png", "3000.png", "2000.png", "123.PNG", "123.png.bak", "abc.png",
                                  "0001.png", std::string(25, '1') + ".png", max24 + ".png", ".png", "12a.png"}) {
    write_bytes(dir / name, "x");
  }
  auto list = vno::list_signatures(tmp.path());
  ASSERT_TRUE(list);
  std::vector<std::string> ids;
  for (const auto& s : *list) ids.push_back(s.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"3000", "2000", "1000", "0001", max24}));
  EXPECT_EQ(list->at(3).created, 1u);
  EXPECT_EQ(list->back().created, 0u);
  EXPECT_EQ(list->front().path, (dir / "3000.png").string());
}

TEST(Signatures, EmptyFolderIsCreatedAndListsNothing) {
  TempDir tmp;
  auto list = vno::list_signatures(tmp / "data");
  ASSERT_TRUE(list);
  EXPECT_TRUE(list->empty());
  EXPECT_TRUE(fs::is_directory(tmp / "data/signatures"));
}

TEST(Signatures, DeleteChecksTheIdAndToleratesAMissingFile) {
  TempDir tmp;
  ASSERT_TRUE(vno::save_signature(tmp.path(), png_magic, frozen(42)));
  // This is where "../outside" would lead from the signatures folder, so its survival shows that
  // the id was refused before a path was used.
  write_bytes(tmp / "outside.png", "keep");
  struct Case {
    const char* name;
    std::string id;
    std::string error;  // empty: success
  };
  // A valid id with no file counts as success, so deleting "42" twice gives no error.
  const Case cases[] = {
      {"empty", "", "Invalid signature id"},
      {"letter", "4a", "Invalid signature id"},
      {"25 digits", std::string(25, '1'), "Invalid signature id"},
      {"climbing out", "../outside", "Invalid signature id"},
      {"not stored", "43", ""},
      {"stored", "42", ""},
      {"already gone", "42", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = vno::delete_signature(tmp.path(), c.id);
    EXPECT_EQ(r ? std::string() : r.error(), c.error);
  }
  EXPECT_FALSE(fs::exists(tmp / "signatures/42.png"));
  EXPECT_EQ(read_bytes(tmp / "outside.png"), "keep");
}

TEST(Signatures, FailedWriteLeavesNothingInTheList) {
  TempDir tmp;
  fs::path data = tmp / "data";
  fs::create_directories(data / "signatures");
  fs::permissions(data / "signatures", fs::perms(0555));
  // Root may write despite mode 0555, so the save has to run without privileges for the refusal to
  // happen.
  std::string got = vno::testing::run_unprivileged(tmp.path(), [&] {
    auto r = vno::save_signature(data, png_magic, frozen(7));
    return r ? std::string("saved") : r.error();
  });
  EXPECT_EQ(got, "Couldn't save signature: Permission denied (os error 13)");
  fs::permissions(data / "signatures", fs::perms(0700));
  EXPECT_TRUE(vno::list_signatures(data)->empty());
}

TEST(Signatures, WriteFailingPartWayLeavesNoBrokenFile) {
  TempDir tmp;
  // A lowered file size limit holds for the whole process, so it is set in a child. Ignoring
  // SIGXFSZ makes the oversized write fail with an error instead of ending the process.
  std::string got = vno::testing::run_in_child([&] {
    ::signal(SIGXFSZ, SIG_IGN);
    // The image has 50008 bytes and the limit is 1024, so writing starts well and fails on the
    // way.
    rlimit limit{1024, 1024};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    auto r = vno::save_signature(tmp.path(), png_magic + std::string(50000, 'x'), frozen(9));
    return r ? std::string("saved") : r.error();
  });
  EXPECT_EQ(got, "Couldn't save signature: File too large (os error 27)");
  auto list = vno::list_signatures(tmp.path());
  ASSERT_TRUE(list);
  EXPECT_TRUE(list->empty());
  // Stricter than the empty list above, which would also pass over leftovers with other names.
  EXPECT_TRUE(fs::is_empty(tmp / "signatures"));
}
