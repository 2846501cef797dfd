/*
 * Exercises saving, reading, listing and opening against real files in temporary folders. Saving
 * is tested in layers: write_atomic for whole replacement, write_user_file for links, read-only
 * files and files with two names, write_linked_in_place with writers that fail on purpose, and the
 * command handlers, which call() runs with a built Request and a fake application. Conditions that
 * would disturb the test process, such as a lowered size limit, lost rights or a kill, go to
 * helpers or a forked child. Folder names are often checked beside the bytes, because a leftover
 * temporary or copy counts as a failure too.
 */
#include "files.hpp"

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <random>
#include <thread>

#include <gtest/gtest.h>

#include "platform/file_identity.hpp"
#include "platform/file_io.hpp"
#include "support/fake_app.hpp"
#include "support/run_handler.hpp"
#include "support/temp_dir.hpp"
#include "support/unprivileged.hpp"

namespace fs = std::filesystem;
using vno::testing::FakeApp;
using vno::testing::read_bytes;
using vno::testing::TempDir;
using vno::testing::write_bytes;

namespace {

// Names in a folder, sorted, so a leftover temporary file shows in a failure.
std::string names_in(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  // Directory iteration has no defined order, so without the sort the comparisons with fixed
  // strings would depend on the file system.
  std::sort(names.begin(), names.end());
  std::string out;
  // The comma goes in front of a name once something is already there, so an empty folder gives ""
  // and two files give "a.pdf,b.pdf".
  for (const auto& n : names) out += (out.empty() ? "" : ",") + n;
  return out;
}

// Runs one command handler the way a request from the page would, with a new FakeApp per call so
// no state carries over between calls. Leaving out raw makes a JSON call that carries args;
// passing it makes a raw byte call.
vno::Reply call(const char* name, vno::Handler handler, vno::json args, std::vector<vno::Header> headers = {},
                std::optional<std::string> raw = std::nullopt) {
  FakeApp app;
  vno::Request request;
  request.name = name;
  request.args = std::move(args);
  request.headers = std::move(headers);
  // The optional keeps "no raw body" apart from an empty raw body: an empty string still sets raw
  // to true.
  if (raw) {
    request.raw = true;
    request.body = *raw;
  }
  return vno::testing::run_handler(handler, request, app);
}

// Permission bits as the system reports them. The mask 07777 drops the file type but keeps the
// setuid, setgid and sticky bits. stat follows links, so for a link this is the mode of its
// target.
unsigned mode_of(const fs::path& p) {
  // Zeroed first, so a path that can't be looked up gives mode 0 instead of stray memory.
  struct stat st {};
  ::stat(p.c_str(), &st);
  return st.st_mode & 07777;
}

}  // namespace

// Three saves to one path: the first has to make a/b/c itself, the second is shorter than what it
// replaces, and the third is empty.
TEST(WriteAtomic, CreatesFolderChainAndReplacesWholeFile) {
  TempDir tmp;
  fs::path target = tmp / "a/b/c/report.pdf";
  ASSERT_TRUE(vno::write_atomic(target, "first version"));
  EXPECT_EQ(read_bytes(target), "first version");
  ASSERT_TRUE(vno::write_atomic(target, "v2"));
  EXPECT_EQ(read_bytes(target), "v2");
  // Empty content is a real save that leaves a file of zero bytes, not a request to do nothing.
  ASSERT_TRUE(vno::write_atomic(target, ""));
  EXPECT_EQ(fs::file_size(target), 0u);
  EXPECT_EQ(names_in(target.parent_path()), "report.pdf");
}

// Each case blocks the save at a different step, and the wording tells which: "Couldn't write"
// when the new bytes can't be put in the folder, "Couldn't save" when they are written but can't
// take the target's name. A missing folder that can't be made gives the system's text alone,
// without a path.
TEST(WriteAtomic, FailuresLeaveTargetUntouchedAndNoTemporary) {
  struct Case {
    const char* name;
    std::function<fs::path(const fs::path&)> setup;  // returns the target
    std::string (*expected)(const fs::path& target);
    // Set where the target must belong to somebody else. Giving files away takes root, so such a
    // case is skipped in an ordinary run.
    bool needs_second_user;
  };
  const Case cases[] = {
      {"unwritable folder",
       [](const fs::path& root) {
         // The old file has to be written before the folder loses its write permission, or the
         // setup itself would fail.
         write_bytes(root / "ro/t.pdf", "old");
         fs::permissions(root / "ro", fs::perms(0555));
         return root / "ro/t.pdf";
       },
       [](const fs::path& t) { return "Couldn't write " + t.string() + ": Permission denied (os error 13)"; },
       false},
      {"a file where a folder should be",
       [](const fs::path& root) {
         // "plain" is a file, so the folder "plain/sub" can't be made below it and the system
         // answers ENOTDIR, number 20.
         write_bytes(root / "plain", "old");
         return root / "plain/sub/t.pdf";
       },
       [](const fs::path&) { return std::string("Not a directory (os error 20)"); }, false},
      {"a folder in the way of the target",
       [](const fs::path& root) {
         // The target's own name is taken by a folder that isn't empty. The temporary can still be
         // written beside it, and the failure comes at the rename with EISDIR, number 21.
         write_bytes(root / "dir/t.pdf/inside", "old");
         return root / "dir/t.pdf";
       },
       [](const fs::path& t) { return "Couldn't save " + t.string() + ": Is a directory (os error 21)"; }, false},
      {"the rename refused (sticky folder, target of another user)",
       [](const fs::path& root) {
         write_bytes(root / "shared/t.pdf", "old");
         // The leading 1 in 01777 is the sticky bit: everybody may create files here, but only the
         // owner of a file or of the folder, or root, may rename over it. The temporary is
         // therefore written and the rename then refused with EPERM, number 1.
         fs::permissions(root / "shared", fs::perms(01777));
         return root / "shared/t.pdf";
       },
       [](const fs::path& t) { return "Couldn't save " + t.string() + ": Operation not permitted (os error 1)"; },
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.needs_second_user && !vno::testing::running_as_root()) continue;
    TempDir tmp;
    fs::path root = tmp / "tree";
    fs::create_directories(root);
    fs::path target = c.setup(root);
    // Root passes permission checks whatever the mode bits say, so the save has to run without
    // those rights for the expected refusals to happen. The result returns as a string: "ok", or
    // the error text.
    std::string got = vno::testing::run_unprivileged(
        tmp.path(),
        [&] {
          auto r = vno::write_atomic(target, std::string(100000, 'x'));
          return r ? std::string("ok") : r.error();
        },
        [&] {
          // For the sticky case both the file and its folder go to user 0. If the unprivileged
          // user still owned either one, the sticky bit would allow the rename.
          if (!c.needs_second_user) return;
          ::lchown(target.c_str(), 0, 0);
          ::lchown(target.parent_path().c_str(), 0, 0);
        });
    EXPECT_EQ(got, c.expected(target));
    // Whatever held "old" still does, and no temporary file is left anywhere.
    for (const auto& e : fs::recursive_directory_iterator(root)) {
      // The walk covers the whole tree, not just the target's folder, so a temporary left at any
      // level is found.
      EXPECT_EQ(e.path().string().find(".vno-tmp"), std::string::npos) << e.path();
      if (e.is_regular_file()) EXPECT_EQ(read_bytes(e.path()), "old") << e.path();
    }
  }
}

// A disk that fills up part-way: the write fails after some bytes are out.
TEST(WriteAtomic, WriteFailingPartWayLeavesOldFileAndNoTemporary) {
  TempDir tmp;
  fs::path target = tmp / "t.pdf";
  write_bytes(target, "old");
  // The size limit and the ignored signal apply to a whole process, and a lowered hard limit can't
  // be raised again without privilege, so they are set in a child and the tests after this one are
  // unaffected.
  std::string got = vno::testing::run_in_child([&] {
    ::signal(SIGXFSZ, SIG_IGN);
    // 4096 bytes may be written out of 100000, so the write gets started and then fails. SIGXFSZ
    // is ignored just before, because its default action would kill the child; with it ignored the
    // write returns EFBIG, number 27.
    rlimit limit{4096, 4096};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    auto r = vno::write_atomic(target, std::string(100000, 'x'));
    return r ? std::string("ok") : r.error();
  });
  EXPECT_EQ(got, "Couldn't write " + target.string() + ": File too large (os error 27)");
  EXPECT_EQ(read_bytes(target), "old");
  EXPECT_EQ(names_in(tmp.path()), "t.pdf");
}

// Replacing a file by a rename gives it a new inode, whose mode would be that of the temporary
// unless the old bits are carried over. Two different modes, 0640 and 0755, show that the bits
// come from the old file and not from a fixed default.
TEST(WriteAtomic, KeepsPermissionBitsAndGivesNewFilesTheRequestedMode) {
  TempDir tmp;
  fs::path shared = tmp / "shared.pdf";
  write_bytes(shared, "old");
  fs::permissions(shared, fs::perms(0640), fs::perm_options::replace);
  ASSERT_TRUE(vno::write_atomic(shared, "new"));
  EXPECT_EQ(mode_of(shared), 0640u);

  fs::permissions(shared, fs::perms(0755), fs::perm_options::replace);
  ASSERT_TRUE(vno::write_atomic(shared, "newer"));
  EXPECT_EQ(mode_of(shared), 0755u);

  fs::path secret = tmp / "store.json";
  // There is no old file to copy bits from here, so the mode in the options decides.
  ASSERT_TRUE(vno::write_atomic(secret, "{}", vno::WriteOptions{0600}));
  EXPECT_EQ(mode_of(secret), 0600u);
}

// The link stands at the target's name plus ".vno-tmp" and points to victim.txt. Opening that name
// in the ordinary way would follow the link and put the document into victim.txt.
TEST(WriteAtomic, PlantedLinkAtTheOldTemporaryNameIsNotFollowed) {
  TempDir tmp;
  fs::path victim = tmp / "victim.txt";
  write_bytes(victim, "precious");
  fs::path target = tmp / "out.pdf";
  fs::create_symlink(victim, tmp / "out.pdf.vno-tmp");
  ASSERT_TRUE(vno::write_atomic(target, "document"));
  EXPECT_EQ(read_bytes(victim), "precious");
  EXPECT_EQ(read_bytes(target), "document");
  EXPECT_FALSE(fs::is_symlink(target));
}

TEST(WriteAtomic, ConcurrentWritersOfOneTargetNeverMixTheirBytes) {
  TempDir tmp;
  fs::path target = tmp / "same.pdf";
  // Different letters and different lengths make every kind of mixing visible. For example, b
  // written over a without a cut would leave 200000 'b' followed by 100000 'a', which equals
  // neither string.
  const std::string a(300000, 'a'), b(200000, 'b');
  std::vector<std::thread> writers;
  for (int t = 0; t < 4; ++t) {
    writers.emplace_back([&, t] {
      // The parity of t + i makes neighbouring threads start with different contents and each
      // thread alternate between them. A failed ASSERT here returns from the lambda, so it ends
      // this writer alone and the others run on.
      for (int i = 0; i < 20; ++i) ASSERT_TRUE(vno::write_atomic(target, (t + i) % 2 ? a : b));
    });
  }
  for (auto& w : writers) w.join();
  std::string got = read_bytes(target);
  // Which writer comes last isn't determined, so either whole version is right.
  EXPECT_TRUE(got == a || got == b);
  EXPECT_EQ(names_in(tmp.path()), "same.pdf");
}

// Kills a writer at random moments; the target must always hold one whole
// version, never a mix or a truncated file.
TEST(WriteAtomic, SigkillMidWriteLeavesOneWholeVersion) {
  TempDir tmp;
  fs::path target = tmp / "big.pdf";
  // The versions are 3145728 and 2109497 bytes long, so a truncated or mixed file can't equal
  // either one. Their size also makes it likely that a kill lands inside a write.
  const std::string one(3 << 20, '1');
  const std::string two((2 << 20) + 12345, '2');
  ASSERT_TRUE(vno::write_atomic(target, one));
  // A fixed seed repeats the same delays of 0 to 40 milliseconds in every run, though where the
  // child is when the signal arrives still varies.
  std::mt19937 rng(12345);
  std::uniform_int_distribution<int> delay_us(0, 40000);
  for (int round = 0; round < 25; ++round) {
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      // The child loops until it is killed and never returns from here, so it can't go on to run
      // the remaining tests as a second copy of the test program.
      for (int i = 0;; ++i) (void)vno::write_atomic(target, i % 2 ? one : two);
    }
    std::this_thread::sleep_for(std::chrono::microseconds(delay_us(rng)));
    ::kill(pid, SIGKILL);
    // Waiting reaps the child and makes sure it has ended before the file is read; otherwise it
    // could still be replacing the target. The folder's names aren't checked, because a killed
    // process has no chance to remove its temporary.
    int status = 0;
    ::waitpid(pid, &status, 0);
    std::string got = read_bytes(target);
    ASSERT_TRUE(got == one || got == two) << "round " << round << ": " << got.size() << " bytes";
  }
}

// The expected errors fix an order: header present, header plain text, percent-encoding, UTF-8,
// and last the kind of body.
TEST(WriteFileCommand, HeaderAndBodyChecksInOrder) {
  TempDir tmp;
  struct Case {
    const char* name;
    std::vector<vno::Header> headers;
    std::optional<std::string> raw;
    std::string error;
  };
  // The first case has two things wrong, no header and no raw body, and must report the header.
  // "%FF" is plain ASCII as a header, so it passes that check and fails only once decoded to the
  // byte 0xFF, which can't begin a UTF-8 sequence. The last case has a good path, so its JSON body
  // is what gets refused.
  const Case cases[] = {
      {"no header, JSON body", {}, std::nullopt, "missing path header"},
      {"no header, raw body", {}, std::string("x"), "missing path header"},
      {"byte 0x7F in the header", {{"path", "a\x7f.pdf"}}, std::string("x"), "failed to convert header to a str"},
      {"non-ASCII byte in the header", {{"path", "\xc3\xa9.pdf"}}, std::string("x"),
       "failed to convert header to a str"},
      {"bad escape", {{"path", "%zz"}}, std::string("x"), "bad percent-encoding"},
      {"escape that isn't UTF-8", {{"path", "%FF"}}, std::string("x"), "invalid utf-8 sequence of 1 bytes from index 0"},
      {"JSON body", {{"path", (tmp / "j.pdf").string()}}, std::nullopt, "write_file expects a raw byte body"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto reply = call("write_file", vno::cmd_write_file, vno::json::object(), c.headers, c.raw);
    EXPECT_EQ(reply.kind, vno::Reply::Kind::error);
    EXPECT_EQ(reply.data, c.error);
  }
  // The last case names a path that could be written, so an empty folder shows the body check came
  // before any writing.
  EXPECT_EQ(names_in(tmp.path()), "");
}

TEST(WriteFileCommand, DecodesThePathAndRoundTripsWithReadFile) {
  TempDir tmp;
  using namespace std::string_literals;
  // The s suffix keeps the full length. As an ordinary C string the text would end at the NUL,
  // after the nine bytes of "%PDF-1.7\n", and the rest would never be tested.
  const std::string bytes = "%PDF-1.7\n\0\xff binary"s;
  // "Été %41.pdf" as the page sends it: percent-encoded UTF-8, header name in any case.
  std::string header = (tmp / "").string() + "%C3%89t%C3%A9%20%41.pdf";
  // The header is spelled "Path" here and "path" elsewhere in these tests, and both must be found.
  auto wrote = call("write_file", vno::cmd_write_file, vno::json::object(), {{"Path", header}}, bytes);
  ASSERT_TRUE(wrote.ok()) << wrote.data;
  EXPECT_EQ(wrote.data, "null");
  // Escapes are decoded even where none was needed: "%41" becomes "A", and "%C3%89" becomes the
  // two bytes of one letter.
  fs::path written = tmp / "\xc3\x89t\xc3\xa9 A.pdf";
  EXPECT_EQ(read_bytes(written), bytes);

  auto read = call("read_file", vno::cmd_read_file, {{"path", written.string()}});
  EXPECT_EQ(read.kind, vno::Reply::Kind::bytes);
  EXPECT_EQ(read.data, bytes);
}

TEST(WriteNewFilesCommand, WritesEachWholeUnderItsNameAndReplacesNothing) {
  TempDir tmp;
  // b.pdf is taken before the call, so the new file of that name has to move on to "b (2).pdf".
  write_bytes(tmp / "out" / "b.pdf", "theirs");
  // "é.pdf" as the page sends it, percent-encoded.
  const std::vector<vno::Header> headers = {
      {"path", (tmp / "out").string()}, {"x-names", "a.pdf%2Fb.pdf%2F%C3%A9.pdf"}, {"x-sizes", "3,2,5"}};
  // The sizes 3, 2 and 5 cut the ten-byte body into "AAA", "BB" and "CC\0CC". The length is given
  // explicitly because of the NUL inside. The names are joined by an encoded slash, a character
  // that can't occur in a file name.
  auto reply = call("write_new_files", vno::cmd_write_new_files, vno::json::object(), headers,
                    std::string("AAABBCC\0CC", 10));
  ASSERT_TRUE(reply.ok()) << reply.data;
  const auto out = vno::json::parse(reply.data);
  // The paths come back in the order of the request and carry the names really used, so the caller
  // learns about "b (2).pdf" from here.
  EXPECT_EQ(out["placed"], vno::json::array({(tmp / "out" / "a.pdf").string(), (tmp / "out" / "b (2).pdf").string(),
                                             (tmp / "out" / "\xc3\xa9.pdf").string()}));
  EXPECT_TRUE(out["error"].is_null());
  EXPECT_EQ(read_bytes(tmp / "out" / "a.pdf"), "AAA");
  EXPECT_EQ(read_bytes(tmp / "out" / "b.pdf"), "theirs");
  EXPECT_EQ(read_bytes(tmp / "out" / "b (2).pdf"), "BB");
  EXPECT_EQ(read_bytes(tmp / "out" / "\xc3\xa9.pdf"), std::string("CC\0CC", 5));
  EXPECT_EQ(names_in(tmp / "out"), "a.pdf,b (2).pdf,b.pdf,\xc3\xa9.pdf");
}

TEST(WriteNewFilesCommand, RefusesNamesAndSizesThatDontDescribeTheBody) {
  TempDir tmp;
  struct Case {
    const char* name;
    const char* names;
    const char* sizes;
    const char* error;
  };
  // The body is "abc", three bytes. Sizes adding up to 2 or to 7 are both refused, and "3x" isn't
  // read as 3. "a.pdf%2F" splits into "a.pdf" and an empty name; its sizes 1 and 2 add up to 3, so
  // the name is the only thing wrong.
  const Case cases[] = {
      {"sizes short of the body", "a.pdf", "2", "write_new_files: the sizes don't match the body"},
      {"sizes past the body", "a.pdf%2Fb.pdf", "2,5", "write_new_files: the sizes don't match the body"},
      {"a size that isn't a number", "a.pdf", "3x", "write_new_files: the sizes don't match the body"},
      {"more names than sizes", "a.pdf%2Fb.pdf", "3", "write_new_files: as many names as sizes are needed"},
      {"more sizes than names", "a.pdf", "1,2", "write_new_files: as many names as sizes are needed"},
      {"an empty name", "a.pdf%2F", "1,2", "write_new_files: a file name is empty or not a plain name"},
      {"the parent folder", "..", "3", "write_new_files: a file name is empty or not a plain name"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto reply = call("write_new_files", vno::cmd_write_new_files, vno::json::object(),
                      {{"path", tmp.path().string()}, {"x-names", c.names}, {"x-sizes", c.sizes}}, std::string("abc"));
    EXPECT_EQ(reply.kind, vno::Reply::Kind::error);
    EXPECT_EQ(reply.data, c.error);
  }
  // One bad entry refuses the whole request: the good "a.pdf" in several of the cases isn't
  // written either.
  EXPECT_EQ(names_in(tmp.path()), "");
}

TEST(WriteNewFilesCommand, AFolderThatCantBeWrittenNamesTheFirstFileAndLeavesNothing) {
  TempDir tmp;
  write_bytes(tmp / "file", "not a folder");
  auto reply = call("write_new_files", vno::cmd_write_new_files, vno::json::object(),
                    {{"path", (tmp / "file").string()}, {"x-names", "a.pdf%2Fb.pdf"}, {"x-sizes", "1,2"}},
                    std::string("abc"));
  // The request itself was well formed, so the reply is ok and the failure travels in its "error"
  // field, beside the list of files placed before it. A caller has to look at both.
  ASSERT_TRUE(reply.ok()) << reply.data;
  const auto out = vno::json::parse(reply.data);
  EXPECT_EQ(out["placed"], vno::json::array());
  EXPECT_EQ(out["error"], "Couldn't write " + (tmp / "file" / "a.pdf").string() + ": " + vno::platform::os_error_text(ENOTDIR));
  EXPECT_EQ(names_in(tmp.path()), "file");
}

TEST(WriteUserFile, ThroughALinkTheTargetIsReplacedAndTheLinkStays) {
  TempDir tmp;
  fs::create_directories(tmp / "real");
  // The link says "real", relative to the folder it lies in, so it leads to tmp/real.
  fs::create_directory_symlink("real", tmp / "linked-folder");
  struct Case {
    const char* name;
    fs::path written;  // the path the page saves to
    fs::path real;     // the file that must hold the bytes
    std::vector<std::pair<fs::path, fs::path>> links;  // link -> what it says
  };
  // A relative link counts from the folder holding it, not from the first path given. chain.pdf
  // says real/hop.pdf, and hop.pdf says c.pdf, which means real/c.pdf; counted from the top folder
  // the bytes would land in tmp/c.pdf. In the last case the folder is itself reached through a
  // link, and in.pdf leads to real/d.pdf.
  const Case cases[] = {
      {"relative link", tmp / "rel.pdf", tmp / "real" / "a.pdf", {{tmp / "rel.pdf", "real/a.pdf"}}},
      {"absolute link", tmp / "abs.pdf", tmp / "real" / "b.pdf", {{tmp / "abs.pdf", tmp / "real" / "b.pdf"}}},
      {"a link to a link, each relative to its own folder",
       tmp / "chain.pdf",
       tmp / "real" / "c.pdf",
       {{tmp / "chain.pdf", "real/hop.pdf"}, {tmp / "real" / "hop.pdf", "c.pdf"}}},
      {"a link inside a linked folder", tmp / "linked-folder" / "in.pdf", tmp / "real" / "d.pdf",
       {{tmp / "real" / "in.pdf", "d.pdf"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write_bytes(c.real, "old");
    for (const auto& [link, says] : c.links) fs::create_symlink(says, link);
    auto reply = call("write_file", vno::cmd_write_file, vno::json::object(), {{"path", c.written.string()}},
                      std::string("new bytes"));
    ASSERT_TRUE(reply.ok()) << reply.data;
    EXPECT_EQ(read_bytes(c.real), "new bytes");
    // Renaming a new file onto the link's own name would turn the link into a regular file and
    // leave the real one old, so both the kind and the text of each link are checked.
    for (const auto& [link, says] : c.links) {
      EXPECT_TRUE(fs::is_symlink(link)) << link;
      EXPECT_EQ(fs::read_symlink(link), says);
    }
  }
  // Four real files and the two links that lie in this folder; a temporary left beside a resolved
  // target would show up here.
  EXPECT_EQ(names_in(tmp / "real"), "a.pdf,b.pdf,c.pdf,d.pdf,hop.pdf,in.pdf");

  // A link to a file not made yet makes it; a loop of links is refused.
  fs::create_symlink("real/later.pdf", tmp / "ahead.pdf");
  ASSERT_TRUE(vno::write_user_file(tmp / "ahead.pdf", "x"));
  EXPECT_EQ(read_bytes(tmp / "real" / "later.pdf"), "x");
  EXPECT_TRUE(fs::is_symlink(tmp / "ahead.pdf"));
  fs::create_symlink("loop2.pdf", tmp / "loop1.pdf");
  fs::create_symlink("loop1.pdf", tmp / "loop2.pdf");
  auto looped = vno::write_user_file(tmp / "loop1.pdf", "x");
  // loop1 and loop2 point at each other, so following them never reaches a file. The save has to
  // end with an error and leave the link as it was.
  ASSERT_FALSE(looped);
  EXPECT_NE(looped.error().find("Too many levels of symbolic links"), std::string::npos) << looped.error();
  EXPECT_TRUE(fs::is_symlink(tmp / "loop1.pdf"));
}

// A rename needs write permission on the folder, not on the file, so a plain atomic replace would
// go through on a file of mode 0444. The refusal therefore has to come from a check of the file
// itself.
TEST(WriteUserFile, ReadOnlyFileIsRefusedWithTheReasonAndKept) {
  TempDir tmp;
  const fs::path locked = tmp / "locked.pdf";
  write_bytes(locked, "original");
  fs::permissions(locked, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  fs::create_symlink("locked.pdf", tmp / "via-link.pdf");
  // Through the link the same file is refused, but the message names via-link.pdf, the name the
  // user chose, not the locked.pdf behind it.
  for (const fs::path& p : {locked, tmp / "via-link.pdf"}) {
    SCOPED_TRACE(p.string());
    auto reply = call("write_file", vno::cmd_write_file, vno::json::object(), {{"path", p.string()}}, std::string("new"));
    EXPECT_EQ(reply.kind, vno::Reply::Kind::error);
    EXPECT_EQ(reply.data, p.filename().string() +
                              " is read-only, so it was not changed. Save a copy under another name, or make the file "
                              "writable first.");
    EXPECT_EQ(read_bytes(locked), "original");
    EXPECT_EQ(mode_of(locked), 0444u);
  }
  EXPECT_EQ(names_in(tmp.path()), "locked.pdf,via-link.pdf");
  // The program's own stores write their files as before.
  ASSERT_TRUE(vno::write_atomic(tmp / "store.json", "{}"));
}

namespace {

// Tells whether a save replaced the file or wrote into it: a rename brings in another inode, and a
// write in place keeps the old one. Links are followed, and a failed lookup gives 0.
ino_t inode_of(const fs::path& p) {
  struct stat st {};
  ::stat(p.c_str(), &st);
  return st.st_ino;
}

// Counts the hard links, that is, the names sharing one inode. Symbolic links pointing at the file
// don't add to it.
nlink_t links_of(const fs::path& p) {
  struct stat st {};
  ::stat(p.c_str(), &st);
  return st.st_nlink;
}

}  // namespace

// A rename would give the new inode to one name only: a.pdf would hold the save while b.pdf kept
// the old version. Files with more than one hard link are therefore written through their existing
// inode.
TEST(WriteUserFile, AFileWithTwoNamesIsWrittenInPlaceSoBothNamesSeeTheSave) {
  TempDir tmp;
  const fs::path a = tmp / "a.pdf";
  write_bytes(a, "the old version, longer than the new one");
  fs::create_hard_link(a, tmp / "b.pdf");
  fs::create_symlink("b.pdf", tmp / "via-link.pdf");
  const ino_t inode = inode_of(a);
  struct Case {
    const char* name;
    fs::path written;
    std::string bytes;
  };
  // The cases run on the same file one after another, so the length goes down, up and down again.
  // Without a cut to the new length, a shorter save would keep the tail of the longer one.
  const Case cases[] = {
      {"through one name, shorter", a, "new"},
      {"through the other name, longer", tmp / "b.pdf", "a newer version that is longer than every one before it"},
      {"through a link to one name", tmp / "via-link.pdf", "third"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto reply = call("write_file", vno::cmd_write_file, vno::json::object(), {{"path", c.written.string()}}, c.bytes);
    ASSERT_TRUE(reply.ok()) << reply.data;
    EXPECT_EQ(read_bytes(a), c.bytes);
    EXPECT_EQ(read_bytes(tmp / "b.pdf"), c.bytes);
    EXPECT_EQ(inode_of(a), inode);
    EXPECT_EQ(links_of(a), 2u);
    EXPECT_TRUE(fs::is_symlink(tmp / "via-link.pdf"));
    // Writing in place makes a copy on the side first, and after a successful save that copy has
    // to be gone.
    EXPECT_EQ(names_in(tmp.path()), "a.pdf,b.pdf,via-link.pdf");
  }
  // A file with one name is still replaced whole, as before.
  write_bytes(tmp / "single.pdf", "old");
  const ino_t single = inode_of(tmp / "single.pdf");
  ASSERT_TRUE(vno::write_user_file(tmp / "single.pdf", "new"));
  EXPECT_EQ(read_bytes(tmp / "single.pdf"), "new");
  // The numbers must differ: the old file still exists while its replacement is being written, so
  // the two can't share an inode number.
  EXPECT_NE(inode_of(tmp / "single.pdf"), single);
  // A name near the folder's limit still saves: the copy's name is cut to fit.
  const fs::path long_name = tmp / (std::string(240, 'n') + ".pdf");
  write_bytes(long_name, "old");
  // The second name sends this save the in-place way, where a copy is made. The name has 244 bytes
  // and common file systems allow 255; ".vno-copy" takes 9 more, which leaves 2 for all that
  // stands between, so the stem has to be shortened.
  fs::create_hard_link(long_name, tmp / "short.pdf");
  auto saved = vno::write_user_file(long_name, "new");
  ASSERT_TRUE(saved) << saved.error();
  EXPECT_EQ(read_bytes(tmp / "short.pdf"), "new");
}

namespace {

// Writes the first half, then fails as a full disk does.
int fails_half_way(int fd, std::string_view bytes) {
  (void)::pwrite(fd, bytes.data(), bytes.size() / 2, 0);
  // A writer reports failure by returning the error number; the caller builds its message from
  // this value. For the 33 bytes used below, 16 have reached the file by now.
  return ENOSPC;
}

// Fails before touching the file, so the old bytes are still whole although the save is reported
// as failed.
int fails_at_once(int, std::string_view) { return EIO; }

}  // namespace

// An in-place write can't be undone once it has begun, so the full new document is put in a copy
// beside the target first. When the write then fails, that copy is the only complete version of
// the save, and the error has to say where it is.
TEST(WriteLinkedInPlace, AFailureInTheInPlaceWriteLeavesTheCompleteCopyAndNamesIt) {
  struct Case {
    const char* name;
    vno::InPlaceWriter writer;
    const char* reason;
  };
  const Case cases[] = {
      {"half written", fails_half_way, "No space left on device"},
      {"nothing written", fails_at_once, "Input/output error"},
  };
  const std::string bytes = "%PDF-1.7 the whole saved document";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir tmp;
    const fs::path target = tmp / "report.pdf";
    write_bytes(target, "%PDF-1.4 the version on disk before the save");
    fs::create_hard_link(target, tmp / "other-name.pdf");
    // Called directly rather than through write_user_file, because this is the call that accepts a
    // writer, and a full disk is hard to bring about for real.
    auto written = vno::write_linked_in_place(target, bytes, c.writer);
    ASSERT_FALSE(written);
    std::vector<fs::path> copies;
    for (const auto& e : fs::directory_iterator(tmp.path()))
      if (e.path().filename().string().ends_with(".vno-copy")) copies.push_back(e.path());
    // Exactly one copy must be left. The check is fatal because copies[0] is read right after it.
    ASSERT_EQ(copies.size(), 1u) << names_in(tmp.path());
    EXPECT_EQ(read_bytes(copies[0]), bytes);
    EXPECT_TRUE(copies[0].filename().string().starts_with("report.pdf."));
    // The number in the message has to be the one the writer returned. Comparing the function
    // pointer picks it, so a further case with another writer needs its own number here.
    EXPECT_EQ(written.error(), "Couldn't save " + target.string() + ": " + c.reason +
                                   " (os error " + std::to_string(c.writer == fails_half_way ? ENOSPC : EIO) +
                                   "). The saved document is complete in " + copies[0].string() + ".");
    // Still one file with two names, and a later save goes through.
    EXPECT_EQ(links_of(target), 2u);
    // After the failure the file may be half new and half old. A normal save through the other
    // name must repair it, with the earlier copy still lying in the folder.
    ASSERT_TRUE(vno::write_user_file(tmp / "other-name.pdf", bytes));
    EXPECT_EQ(read_bytes(target), bytes);
  }
}

// The file itself could be written, but its folder accepts no new entries, so the copy can't be
// made. The save has to stop there: starting in place without the copy could lose both versions.
TEST(WriteLinkedInPlace, ACopyThatCantBeWrittenLeavesTheFileAndNothingElse) {
  TempDir tmp;
  const fs::path target = tmp / "shut" / "report.pdf";
  write_bytes(target, "untouched");
  // The second name lies outside the closed folder; it is there to raise the link count to two and
  // so choose the in-place way.
  fs::create_hard_link(target, tmp / "elsewhere.pdf");
  const std::string error = vno::testing::run_unprivileged(tmp.path(), [&] {
    fs::permissions(tmp / "shut", fs::perms::owner_read | fs::perms::owner_exec);
    auto written = vno::write_user_file(target, "new");
    // The right to change the folder is given back before returning, so the temporary folder can
    // be removed afterwards.
    fs::permissions(tmp / "shut", fs::perms::owner_all);
    return written ? std::string("written") : written.error();
  });
  EXPECT_EQ(error, "Couldn't write " + target.string() + ": Permission denied (os error 13)");
  EXPECT_EQ(read_bytes(target), "untouched");
  EXPECT_EQ(names_in(tmp / "shut"), "report.pdf");
}

// Identity and digest answer different questions. The identity tells whether the path still leads
// to the same file, the digest whether the content is the same, and the steps below change one
// while the other stays or returns.
TEST(FileStateCommand, TellsAReplacedOrRewrittenFileFromAnUntouchedOne) {
  TempDir tmp;
  const fs::path file = tmp / "letter.pdf";
  write_bytes(file, "abc");
  auto state = [&](bool digest) {
    auto reply = call("file_state", vno::cmd_file_state, {{"path", file.string()}, {"digest", digest}});
    EXPECT_TRUE(reply.ok()) << reply.data;
    return vno::json::parse(reply.data);
  };
  const auto first = state(true);
  EXPECT_EQ(first["size"], 3);
  EXPECT_EQ(first["links"], 1);
  EXPECT_EQ(first["identity"], vno::platform::identity_text(*vno::platform::file_identity(file)));
  // This is the SHA-256 of the three bytes "abc" in lower-case hex, a published test value, so the
  // digest is checked against the standard and not against the program's own result.
  EXPECT_EQ(first["digest"], "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // Without the request for it the key is left out altogether, not set to null, so a reader has to
  // test for its presence.
  EXPECT_FALSE(state(false).contains("digest"));
  EXPECT_EQ(state(false)["modified"], first["modified"]);

  // Another program replaces it by a rename: another file, whatever it holds.
  write_bytes(tmp / "theirs.tmp", "abcd");
  // Both files exist at the moment before the rename, so their identities are certain to differ
  // afterwards.
  fs::rename(tmp / "theirs.tmp", file);
  const auto replaced = state(true);
  EXPECT_NE(replaced["identity"], first["identity"]);
  EXPECT_EQ(replaced["size"], 4);
  EXPECT_NE(replaced["digest"], first["digest"]);

  // A second name shows in the count, and a save through it keeps the file.
  fs::create_hard_link(file, tmp / "also.pdf");
  // The file now has two names, so this save goes in place. It keeps the identity from the rename
  // and restores the content "abc", which is why the last check expects the very first digest
  // again.
  ASSERT_TRUE(vno::write_user_file(tmp / "also.pdf", "abc"));
  const auto rewritten = state(true);
  EXPECT_EQ(rewritten["links"], 2);
  EXPECT_EQ(rewritten["identity"], replaced["identity"]);
  EXPECT_EQ(rewritten["digest"], first["digest"]);

  auto missing = call("file_state", vno::cmd_file_state, {{"path", (tmp / "gone.pdf").string()}, {"digest", true}});
  // A missing file is an answer, not an error: the reply is ok and its data is null.
  ASSERT_TRUE(missing.ok());
  EXPECT_EQ(missing.data, "null");
}

TEST(ReadFileCommand, MissingFileAndFolderNameThePath) {
  TempDir tmp;
  fs::path missing = tmp / "nope.pdf";
  auto r1 = call("read_file", vno::cmd_read_file, {{"path", missing.string()}});
  EXPECT_EQ(r1.data, "Couldn't read " + missing.string() + ": No such file or directory (os error 2)");
  // Linux lets a folder be opened for reading and refuses the read itself with EISDIR, number 21.
  // The message must have the same form as for a failed open.
  auto r2 = call("read_file", vno::cmd_read_file, {{"path", tmp.path().string()}});
  EXPECT_EQ(r2.data, "Couldn't read " + tmp.path().string() + ": Is a directory (os error 21)");
  EXPECT_FALSE(r2.ok());
}

TEST(PathChecks, ExistingFilesAndPathsExist) {
  TempDir tmp;
  write_bytes(tmp / "f.pdf", "x");
  fs::create_directory(tmp / "folder");
  fs::create_symlink(tmp / "f.pdf", tmp / "link.pdf");
  fs::create_symlink(tmp / "gone.pdf", tmp / "dangling.pdf");
  struct Case {
    const char* name;
    std::string path;
    bool file;
    bool exists;
  };
  // Links are judged by what they lead to: the dangling link itself is there, yet it counts as
  // missing. A folder exists but isn't a file, and an empty path isn't taken for the current
  // folder.
  const Case cases[] = {
      {"file", (tmp / "f.pdf").string(), true, true},
      {"folder", (tmp / "folder").string(), false, true},
      {"missing", (tmp / "m.pdf").string(), false, false},
      {"empty", "", false, false},
      {"link to a file", (tmp / "link.pdf").string(), true, true},
      {"dangling link", (tmp / "dangling.pdf").string(), false, false},
  };
  vno::json paths = vno::json::array();
  vno::json want_files = vno::json::array();
  vno::json want_exist = vno::json::array();
  // The two commands answer in different shapes. existing_files returns the paths that are files,
  // in request order, while paths_exist returns one boolean per path, so its answers are matched
  // by position.
  for (const auto& c : cases) {
    paths.push_back(c.path);
    if (c.file) want_files.push_back(c.path);
    want_exist.push_back(c.exists);
  }
  // A duplicate stays a duplicate.
  paths.push_back(cases[0].path);
  // The repeated path must appear twice in both answers; dropping it from paths_exist would shift
  // the positions of all that follow.
  want_files.push_back(cases[0].path);
  want_exist.push_back(true);
  EXPECT_EQ(vno::json::parse(call("existing_files", vno::cmd_existing_files, {{"paths", paths}}).data), want_files);
  EXPECT_EQ(vno::json::parse(call("paths_exist", vno::cmd_paths_exist, {{"paths", paths}}).data), want_exist);
  EXPECT_EQ(call("paths_exist", vno::cmd_paths_exist, {{"paths", vno::json::array()}}).data, "[]");
}

// Outputs are kept off their inputs by file identity: every road to the
// same file gives the same identity, and only that file does.
TEST(PathChecks, FileIdentitiesMatchExactlyTheSameFile) {
  TempDir tmp;
  write_bytes(tmp / "in.pdf", "input");
  // Needs a file system that tells upper from lower case; on one that doesn't, this would
  // overwrite in.pdf and the cases below would fail.
  write_bytes(tmp / "In.pdf", "another file");
  fs::create_directory(tmp / "sub");
  fs::create_symlink(tmp / "in.pdf", tmp / "sub" / "link.png");
  fs::create_directory_symlink(tmp.path(), tmp / "sub" / "up");
  fs::create_hard_link(tmp / "in.pdf", tmp / "hard.pdf");
  fs::create_symlink(tmp / "gone.pdf", tmp / "dangling.pdf");
  write_bytes(tmp / "copy.pdf", "input");
  const std::string input = (tmp / "in.pdf").string();
  struct Case {
    const char* name;
    std::string path;
    const char* want;  // "same", "other" or "none"
  };
  // The copy holds the same bytes and must still be "other", so content plays no part. In the last
  // case a system call would stop at the NUL and see in.pdf, which would give "same"; the path has
  // to be turned down before that.
  const Case cases[] = {
      {"the path itself", input, "same"},
      {"through ..", (tmp / "sub" / ".." / "in.pdf").string(), "same"},
      {"through ./ and doubled slashes", tmp.path().string() + "/.//in.pdf", "same"},
      {"a link to it", (tmp / "sub" / "link.png").string(), "same"},
      {"through a linked folder", (tmp / "sub" / "up" / "in.pdf").string(), "same"},
      {"a hard link", (tmp / "hard.pdf").string(), "same"},
      {"a name differing in case", (tmp / "In.pdf").string(), "other"},
      {"a copy with the same bytes", (tmp / "copy.pdf").string(), "other"},
      {"the folder", tmp.path().string(), "other"},
      {"missing", (tmp / "out.pdf").string(), "none"},
      {"dangling link", (tmp / "dangling.pdf").string(), "none"},
      {"empty", "", "none"},
      {"with a NUL", input + std::string(1, '\0') + ".png", "none"},
  };
  vno::json paths = vno::json::array();
  for (const auto& c : cases) paths.push_back(c.path);
  auto reply = call("file_identities", vno::cmd_file_identities, {{"paths", paths}});
  ASSERT_TRUE(reply.ok()) << reply.data;
  auto ids = vno::json::parse(reply.data);
  ASSERT_EQ(ids.size(), std::size(cases));
  // The first answer is the reference for the others. If it were null, each "same" case could pass
  // by comparing null with null, so this has to stop the test.
  ASSERT_TRUE(ids[0].is_string());
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].name);
    std::string want = cases[i].want;
    if (want == "none") EXPECT_TRUE(ids[i].is_null());
    if (want == "same") EXPECT_EQ(ids[i], ids[0]);
    if (want == "other") {
      EXPECT_TRUE(ids[i].is_string());
      EXPECT_NE(ids[i], ids[0]);
    }
  }
}

// Builds one tree for the listing tests: names that differ in case or only resemble a PDF name, a
// subfolder, a folder and a link ending in ".pdf", and a chain of folders deeper than the walk may
// go.
class ListPdfs : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : {"A.PDF", "b.Pdf", "c.pdf", "Zeta.pdf", "alpha.pdf", "z.pdf", "a.pdf", "d.pdf.bak",
                             "e.pdfx", ".pdf", "noext", "bad\xff.pdf"}) {
      write_bytes(tmp / name, "x");
    }
    write_bytes(tmp / "sub/a.pdf", "x");
    fs::create_directory(tmp / "folder.pdf");  // a folder named like a PDF is no PDF
    fs::create_symlink(tmp / "c.pdf", tmp / "link.pdf");
    fs::path deep = tmp.path();
    // Puts levelN.pdf exactly N folders down, for N from 1 to 11. With the limit at eight,
    // level8.pdf must be found, and three deeper levels are there to be missed.
    for (int level = 1; level <= 11; ++level) {
      deep /= "d" + std::to_string(level);
      write_bytes(deep / ("level" + std::to_string(level) + ".pdf"), "x");
    }
  }
  std::vector<std::string> list(bool recursive) {
    auto r = vno::list_pdfs_in_dir(tmp.path().string(), recursive);
    EXPECT_TRUE(r) << r.error();
    std::vector<std::string> rel;
    // Cuts off the temporary folder's path and the slash after it, hence the + 1, so expectations
    // can be written as "sub/a.pdf".
    for (const auto& p : *r) rel.push_back(p.substr(tmp.path().string().size() + 1));
    return rel;
  }
  TempDir tmp;
};

TEST_F(ListPdfs, TopFolderOnlyWithExtensionCaseAndSortOrder) {
  // bad\xff.pdf isn't listed: a name that isn't UTF-8 can't reach the page.
  std::vector<std::string> want = {"a.pdf", "A.PDF", "alpha.pdf", "b.Pdf", "c.pdf", "link.pdf", "z.pdf", "Zeta.pdf"};
  auto got = list(false);
  // a.pdf and A.PDF have the same key; the walk order decides between them.
  ASSERT_EQ(got.size(), want.size());
  EXPECT_TRUE((got[0] == "a.pdf" && got[1] == "A.PDF") || (got[0] == "A.PDF" && got[1] == "a.pdf"));
  // The remaining six have distinct keys, so their order is fixed. The dot sorts before letters,
  // which puts z.pdf before Zeta.pdf once case is ignored.
  EXPECT_EQ(std::vector<std::string>(got.begin() + 2, got.end()), std::vector<std::string>(want.begin() + 2, want.end()));
}

TEST_F(ListPdfs, RecursiveSortsWholePathsAndStopsEightLevelsDown) {
  auto got = list(true);
  // A name that isn't in the list gives got.size(), one past the last index. The pair of
  // comparisons below relies on it: a missing sub/a.pdf would pass the first and fail the second.
  auto at = [&](const std::string& rel) { return std::find(got.begin(), got.end(), rel) - got.begin(); };
  // sub/a.pdf sorts after the top a.pdf and before z.pdf: the whole path is the key.
  EXPECT_LT(at("alpha.pdf"), at("sub/a.pdf"));
  EXPECT_LT(at("sub/a.pdf"), at("z.pdf"));
  std::string eight = "d1/d2/d3/d4/d5/d6/d7/d8/level8.pdf";
  EXPECT_NE(at(eight), static_cast<long>(got.size()));
  for (const auto& p : got) EXPECT_EQ(p.find("level9"), std::string::npos) << p;
  // Neighbours are compared by their lower-case form, so a.pdf and A.PDF are equal and may stand
  // either way round. The common folder prefix was cut off, which doesn't change the order.
  EXPECT_TRUE(std::is_sorted(got.begin(), got.end(), [](const std::string& a, const std::string& b) {
    auto lower = [](std::string s) {
      // tolower is undefined for negative values other than EOF, and char may be signed, so the
      // byte goes through unsigned char first.
      for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      return s;
    };
    return lower(a) < lower(b);
  }));
}

TEST_F(ListPdfs, UnreadableSubfolderIsPassedOverAndMissingTopFolderFails) {
  write_bytes(tmp / "locked/secret.pdf", "x");
  // Mode 0 shuts out the owner as well, but not root, so the listing runs unprivileged.
  fs::permissions(tmp / "locked", fs::perms(0));
  std::string got = vno::testing::run_unprivileged(tmp.path(), [&] {
    auto r = vno::list_pdfs_in_dir(tmp.path().string(), true);
    if (!r) return "error: " + r.error();
    std::string out;
    for (const auto& p : *r) out += p + "\n";
    return out;
  });
  EXPECT_EQ(got.find("error"), std::string::npos) << got;
  EXPECT_EQ(got.find("secret.pdf"), std::string::npos);
  // One closed folder must not end the walk or empty the result: the files elsewhere are still
  // listed.
  EXPECT_NE(got.find("sub/a.pdf"), std::string::npos);

  fs::path missing = tmp / "missing";
  // The top folder is treated differently from a subfolder: when it can't be read there is nothing
  // to show, so the caller gets an error instead of an empty list.
  auto r = vno::list_pdfs_in_dir(missing.string(), true);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Couldn't read " + missing.string() + ": No such file or directory (os error 2)");
}

TEST(OpenUrl, SchemesTrimmingAndMailAttachments) {
  struct Case {
    const char* name;
    std::string url;
    std::string opened;  // empty: refused
  };
  // Spaces around the address are trimmed, including the Unicode ones, and its letter case is
  // kept. In mail links the parameter name is judged after decoding and without regard to case, so
  // "%61ttach" counts as "attach". With all three variants dropped, "cc" moves up behind the "?";
  // when nothing remains, the "?" goes too.
  const Case cases[] = {
      {"upper case web address in spaces", "  HTTPS://Example.COM/Path \t", "HTTPS://Example.COM/Path"},
      {"unicode spaces", "\xe2\x80\x83http://a.example\xc2\xa0", "http://a.example"},
      {"bare http", "http://", "http://"},
      {"mail", "mailto:someone@example.com", "mailto:someone@example.com"},
      {"mail with subject", "mailto:a@example.com?subject=Hi&body=x", "mailto:a@example.com?subject=Hi&body=x"},
      {"mail attachment dropped", "mailto:a@example.com?subject=Hi&attach=/home/u/.ssh/id_rsa&body=x",
       "mailto:a@example.com?subject=Hi&body=x"},
      {"every attachment variant dropped",
       "mailto:a@example.com?Attachment=file:///etc/passwd&%61ttach=x&ATTACH=y&cc=b@example.com",
       "mailto:a@example.com?cc=b@example.com"},
      {"only an attachment", "mailto:a@example.com?attach=/etc/passwd", "mailto:a@example.com"},
      {"file scheme", "file:///etc/passwd", ""},
      {"ftp", "ftp://example.com", ""},
      {"script", "javascript:alert(1)", ""},
      {"bare word", "example.com", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> opened;
    // The opener is passed in, so the test records the address that would be opened and no
    // application starts.
    auto r = vno::open_url_with(c.url, [&](const std::string& uri) -> std::expected<void, std::string> {
      opened.push_back(uri);
      return {};
    });
    if (c.opened.empty()) {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error(), "Only web and email links can be opened.");
      // A refused address must never reach the opener; an error returned after the call would come
      // too late.
      EXPECT_TRUE(opened.empty());
    } else {
      ASSERT_TRUE(r);
      EXPECT_EQ(opened, std::vector<std::string>{c.opened});
    }
  }
  auto refused = vno::open_url_with("https://x.example", [](const std::string&) -> std::expected<void, std::string> {
    return std::unexpected("No application is registered as handling this file");
  });
  // The opener's own error text is handed on unchanged.
  EXPECT_EQ(refused.error(), "No application is registered as handling this file");
}

TEST(OpenFolder, OnlyExistingFoldersReachTheOpener) {
  TempDir tmp;
  write_bytes(tmp / "file.pdf", "x");
  fs::create_directory(tmp / "my folder");
  std::vector<std::string> opened;
  auto record = [&](const std::string& uri) -> std::expected<void, std::string> {
    opened.push_back(uri);
    return {};
  };
  // An existing file is refused with the same words as a missing path, since only a folder will
  // do. For the empty path the message is just " doesn't exist.", with its leading space.
  for (const std::string& p : {(tmp / "file.pdf").string(), (tmp / "missing").string(), std::string()}) {
    auto r = vno::open_folder_with(p, record);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), p + " doesn't exist.");
  }
  EXPECT_TRUE(opened.empty());
  ASSERT_TRUE(vno::open_folder_with((tmp / "my folder").string(), record));
  // The opener gets a file URI and not a path, so the space in the folder's name has to arrive as
  // "%20".
  EXPECT_EQ(opened, std::vector<std::string>{"file://" + (tmp / "my%20folder").string()});
}

// "%00" decodes to a NUL byte; the system call would see only the part
// before it and touch another file.
TEST(FileCommands, PathWithNulByteNamesNoFile) {
  TempDir tmp;
  write_bytes(tmp / "doc.pdf", "original");
  // The NUL is added as a string of length one; appending the literal "\0" would add nothing,
  // because it reads as an empty C string.
  const std::string with_nul = (tmp / "doc.pdf").string() + std::string(1, '\0') + ".bak";
  auto wrote = call("write_file", vno::cmd_write_file, vno::json::object(),
                    {{"path", (tmp / "doc.pdf").string() + "%00.bak"}}, std::string("replaced"));
  // The error is EINVAL, number 22, and it carries the whole path with the NUL and what follows.
  // std::string compares by length, so a message cut off at the NUL would not match.
  EXPECT_EQ(wrote.data, "Couldn't write " + with_nul + ": Invalid argument (os error 22)");
  EXPECT_EQ(read_bytes(tmp / "doc.pdf"), "original");
  EXPECT_EQ(names_in(tmp.path()), "doc.pdf");

  auto read = call("read_file", vno::cmd_read_file, {{"path", with_nul}});
  EXPECT_EQ(read.data, "Couldn't read " + with_nul + ": Invalid argument (os error 22)");
  EXPECT_EQ(call("existing_files", vno::cmd_existing_files, {{"paths", {with_nul}}}).data, "[]");
  EXPECT_EQ(call("paths_exist", vno::cmd_paths_exist, {{"paths", {with_nul}}}).data, "[false]");
  // Cut at the NUL this would be the temporary folder, which exists and holds doc.pdf, so an
  // unchecked path would give a list instead of an error.
  EXPECT_FALSE(vno::list_pdfs_in_dir(tmp.path().string() + std::string(1, '\0'), false));
}
