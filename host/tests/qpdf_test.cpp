/*
 * Checks protecting, unlocking, re-protecting and optimising PDFs with qpdf as a child process,
 * and the process runner beneath. Tests on the QpdfCommands fixture use the installed qpdf, mostly
 * through the command handlers; the QpdfRunner tests largely replace it with shell scripts whose
 * exit code, output and stderr are chosen, so that an outcome can be forced. A QpdfSetup carries
 * the temporary folder and the candidate programs into a run, and many tests end by checking that
 * this folder is empty again. ProcessRunner and PermsJson take the child-process layer and the
 * permission parser on their own.
 */
#include "qpdf.hpp"

#include <stdlib.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <functional>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "dispatch.hpp"
#include "pdf_util.hpp"
#include "platform/process.hpp"
#include "support/corpus.hpp"
#include "support/fake_app.hpp"
#include "support/pdf_builder.hpp"
#include "support/run_handler.hpp"
#include "support/saved_env.hpp"
#include "support/temp_dir.hpp"

#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFWriter.hh>

namespace fs = std::filesystem;
using vno::Perms;
using vno::QpdfSetup;
using vno::Reply;
using vno::testing::FakeApp;
using vno::testing::read_bytes;
using vno::testing::TempDir;
using vno::testing::write_bytes;

namespace {

// A small real document: `pages` pages with a line of text each, the
// contents compressed or, with `compress` false, as plain text.
std::string make_pdf(int pages = 1, bool compress = true) { return vno::testing::text_pdf(pages, 1, false, compress); }

// The installed qpdf, found the way the host finds it when nothing lies
// beside the test executable.
fs::path system_qpdf() {
  // With the first two places left out, the candidates come from the search path alone. It is
  // spelled out here, so the PATH of whoever runs the tests has no say.
  for (auto& c : vno::qpdf_candidates(std::nullopt, std::nullopt, "/usr/local/bin:/usr/bin:/bin"))
    if (fs::is_regular_file(c)) return c;
  // Reached when no candidate is a file. Starting this path then fails, and run_cli throws the
  // error that says so.
  return "/usr/bin/qpdf";
}

// Runs the real qpdf with ordinary command-line arguments, going round run_qpdf, so a result is
// judged by a route other than the one under test. A nonzero exit comes back in exit_code for the
// caller to judge; an error from run_process itself throws, which GoogleTest reports as a failed
// test.
vno::platform::ProcessOutcome run_cli(const std::vector<std::string>& args) {
  auto r = vno::platform::run_process(system_qpdf(), args);
  if (!r) throw std::runtime_error(r.error());
  return *r;
}

// What `qpdf --show-encryption` says of `pdf` opened with `password`.
struct Shown {
  std::optional<int> exit_code;
  // Standard output followed by standard error, as the two are searched as one text.
  std::string out;
  // The text after "<what>: " on its line, or "(missing)".
  std::string line(const std::string& what) const {
    // Takes the first match in the text. For "modify anything: allowed", the 15 letters of the
    // label and the 2 of ": " are skipped, which leaves "allowed". If no newline follows, end is
    // npos and the count stays so large that substr runs to the end of the text.
    auto pos = out.find(what + ": ");
    if (pos == std::string::npos) return "(missing)";
    auto end = out.find('\n', pos);
    return out.substr(pos + what.size() + 2, end - pos - what.size() - 2);
  }
  // "owner", "user" or "none" (the password didn't open it). A password
  // that is both is the owner's: it lifts the restrictions.
  std::string supplied() const {
    for (const char* kind : {"owner", "user"})
      if (out.find(std::string("Supplied password is ") + kind + " password") != std::string::npos) return kind;
    return "none";
  }
};

// The document has to lie on disk for qpdf to read it. An exit code other than 0 is kept and not
// treated as an error, so a caller can also ask about a password that doesn't open the file.
Shown show_encryption(const std::string& pdf, const std::string& password) {
  TempDir dir;
  write_bytes(dir / "shown.pdf", pdf);
  auto r = run_cli({"--show-encryption", "--password=" + password, (dir / "shown.pdf").string()});
  return {r.exit_code, r.out + r.err};
}

// These are the words qpdf prints in its listing, so a flag can be compared directly with what
// Shown::line cuts out.
std::string allowed(bool b) { return b ? "allowed" : "not allowed"; }

// Sorted because directory_iterator promises no order. Hidden names are included, subfolders are
// listed but not entered.
std::vector<std::string> entries(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

// A stand-in for qpdf: a shell script with the given body. It reads its
// arguments as qpdf does, from "@-" (standard input) or "@<file>", into
// $args, one a line; $out is the last.
fs::path fake_qpdf(const fs::path& dir, const std::string& body) {
  const fs::path p = dir / "qpdf";
  // The case statement gathers the arguments before the body runs, and tail picks the output path
  // from their last line, so a body can write its answer to "$out" without parsing anything.
  // Reading standard input to its end also means that the host's write of the arguments is taken
  // up in full.
  write_bytes(p,
              "#!/bin/sh\ncase \"$1\" in @-) args=$(cat) ;; *) args=$(cat \"${1#@}\") ;; esac\n"
              "out=$(printf '%s\\n' \"$args\" | tail -n 1)\n" +
                  body + "\n");
  fs::permissions(p, fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read);
  return p;
}

// With `raw` the body goes in as bytes. Without it the request carries the JSON body {}, which is
// how the tests reach the "expected raw PDF bytes" refusal.
Reply call(vno::Handler handler, std::optional<std::string> raw, std::vector<vno::Header> headers) {
  if (raw) return vno::testing::run_raw(handler, std::move(*raw), std::move(headers));
  FakeApp app;
  vno::Request request;
  request.headers = std::move(headers);
  request.body = "{}";
  return vno::testing::run_handler(handler, request, app);
}

// Commands use the process's own setup; point its temporary folder at a
// folder of the test's, so whatever a command leaves behind shows.
class QpdfCommands : public ::testing::Test {
 protected:
  // The fixture's members, env_ among them, are constructed before SetUp runs, so env_ exists
  // before TMPDIR is changed.
  void SetUp() override { vno::testing::SavedEnv::put("TMPDIR", tmp_.path().c_str()); }
  // Runs after the test body, so a test that puts files of its own into tmp_ has to remove them
  // first. An ASSERT that returns early skips those removals, and the message here is then a
  // consequence of that earlier failure.
  void TearDown() override {
    EXPECT_EQ(entries(tmp_.path()), std::vector<std::string>{}) << "a work folder was left behind";
  }
  // For calls that go to the operations directly. It names the same folder the commands reach
  // through TMPDIR, so TearDown covers both ways in.
  QpdfSetup setup() const { return {tmp_.path(), {system_qpdf()}}; }

  TempDir tmp_;
  // Declared after tmp_, so it is destroyed before the folder that TMPDIR names during the test.
  vno::testing::SavedEnv env_{"TMPDIR"};
};

// Reports failure by throwing because GoogleTest's ASSERT macros return without a value and so
// can't be used in a function that returns a string.
std::string encrypted_with(const std::string& user, const std::string& owner, const QpdfSetup& setup) {
  auto r = vno::protect_with_qpdf(make_pdf(), user, owner, Perms{}, setup);
  if (!r) throw std::runtime_error(r.error());
  return *r;
}

}  // namespace

TEST_F(QpdfCommands, ProtectThenUnlockRoundTrip) {
  const std::string plain = make_pdf(2);
  // The space travels as %20. Opening the result with "open sesame" below shows that the header
  // was decoded before it became the password.
  Reply locked = call(vno::cmd_protect_pdf, plain,
                      {{"x-user-pw", "open%20sesame"}, {"x-owner-pw", "boss"}});
  ASSERT_TRUE(locked.ok()) << locked.data;
  ASSERT_EQ(locked.kind, Reply::Kind::bytes);
  EXPECT_EQ(vno::pdf::load_pdf(locked.data).error(), "This PDF is password-protected. Unlock it first.");

  const std::string enc_file = (tmp_.path() / "locked.pdf").string();
  write_bytes(enc_file, locked.data);
  auto shown = run_cli({"--show-encryption", "--password=open sesame", enc_file});
  // Revision 6 with AESv3 is how qpdf lists 256-bit AES encryption.
  EXPECT_NE(shown.out.find("R = 6"), std::string::npos) << shown.out;
  EXPECT_NE(shown.out.find("AESv3"), std::string::npos) << shown.out;
  EXPECT_EQ(run_cli({"--show-encryption", "--password=boss", enc_file}).exit_code, 0);
  fs::remove(enc_file);

  // Both commands take the same x-pw header and are held to the same result: a document that opens
  // without a password and still has its two pages.
  for (auto handler : {vno::cmd_unlock_pdf, vno::cmd_decrypt_source}) {
    Reply open = call(handler, locked.data, {{"x-pw", "open%20sesame"}});
    ASSERT_TRUE(open.ok()) << open.data;
    auto doc = vno::pdf::open_unencrypted(open.data);
    ASSERT_TRUE(doc.has_value()) << doc.error();
    EXPECT_EQ((*doc)->getAllPages().size(), 2u);
  }
}

TEST_F(QpdfCommands, PasswordsOfEveryShapeSurviveTheRoundTrip) {
  struct Case {
    const char* name;
    std::string user, owner;
  };
  // Values that a command line or an argument file could misread: a leading dash can pass for an
  // option, "--" for the end of the options, and outer spaces can get trimmed. They go in
  // unescaped, since protect_with_qpdf takes the password itself and not a header. The non-ASCII
  // bytes are written as escapes so that the row doesn't hang on the source file's encoding.
  const Case cases[] = {
      {"plain", "secret", "owner"},
      {"spaces at both ends", " pad ", "  "},
      {"leading dash user", "-dash", "owner"},
      {"leading dash owner", "user", "--"},
      {"looks like an option", "--decrypt", "--user-password=x"},
      {"non-ASCII", "p\xC3\xA4ss\xE2\x82\xAC", "\xC3\xB6wner"},
      {"quote and backslash", "a\"b\\c", "o"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto locked = vno::protect_with_qpdf(make_pdf(), c.user, c.owner, Perms{false, true, false}, setup());
    ASSERT_TRUE(locked.has_value()) << locked.error();
    // The owner password has to unlock the file just as the user password does, so both are put
    // through the same shape of value.
    for (const auto& pw : {c.user, c.owner}) {
      auto open = vno::unlock_with_qpdf(*locked, pw, setup());
      ASSERT_TRUE(open.has_value()) << pw << ": " << open.error();
      EXPECT_TRUE(vno::pdf::open_unencrypted(*open).has_value());
    }
    // One letter more than the right password. A password that had been cut short or mangled the
    // same way on both sides could let this through; it must be refused with the fixed text and
    // not with qpdf's own line.
    auto wrong = vno::unlock_with_qpdf(*locked, c.user + "x", setup());
    ASSERT_FALSE(wrong.has_value());
    EXPECT_EQ(wrong.error(), "That password didn't work.");
  }
}

TEST_F(QpdfCommands, EachPermissionSetReadsBackFromQpdf) {
  struct Case {
    const char* perms;
    bool print, copy, modify;
  };
  // The header is percent-encoded JSON; the first row decodes to
  // {"print":true,"copy":true,"modify":true}. Three of the rows grant a single permission each, so
  // a flag wired to the wrong qpdf option can't go unnoticed.
  const Case cases[] = {
      {"%7B%22print%22%3Atrue%2C%22copy%22%3Atrue%2C%22modify%22%3Atrue%7D", true, true, true},
      {"%7B%22print%22%3Afalse%2C%22copy%22%3Afalse%2C%22modify%22%3Afalse%7D", false, false, false},
      {"%7B%22print%22%3Atrue%2C%22copy%22%3Afalse%2C%22modify%22%3Afalse%7D", true, false, false},
      {"%7B%22print%22%3Afalse%2C%22copy%22%3Atrue%2C%22modify%22%3Afalse%7D", false, true, false},
      {"%7B%22print%22%3Afalse%2C%22copy%22%3Afalse%2C%22modify%22%3Atrue%7D", false, false, true},
      // Without the header every permission is granted.
      {nullptr, true, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.perms ? c.perms : "no x-perms");
    std::vector<vno::Header> headers = {{"x-user-pw", "u"}, {"x-owner-pw", "o"}};
    // The name is capitalised here and lower case in other tests. If case mattered, the header
    // would count as absent, everything would be granted, and the rows that withhold a permission
    // would fail.
    if (c.perms) headers.push_back({"X-Perms", c.perms});
    Reply locked = call(vno::cmd_protect_pdf, make_pdf(), headers);
    ASSERT_TRUE(locked.ok()) << locked.data;
    // The user password sees the restrictions; the owner password lifts them.
    const Shown shown = show_encryption(locked.data, "u");
    EXPECT_EQ(shown.supplied(), "user") << shown.out;
    EXPECT_EQ(shown.line("print high resolution"), allowed(c.print)) << shown.out;
    // The one print flag governs both of qpdf's print lines: printing is either fully allowed or
    // not allowed even at low resolution.
    EXPECT_EQ(shown.line("print low resolution"), allowed(c.print));
    EXPECT_EQ(shown.line("extract for any purpose"), allowed(c.copy));
    EXPECT_EQ(shown.line("modify anything"), allowed(c.modify));
  }
}

TEST_F(QpdfCommands, MalformedPermissionsAreRefusedNamingTheHeader) {
  const std::string refused =
      "The x-perms header isn't valid: it must give print, copy and modify, each as true or false.";
  // What the header said reaches protect only when every flag is readable.
  const char* cases[] = {"garbage", "%7B%7D", "%7B%22print%22%3A0%2C%22copy%22%3A1%2C%22modify%22%3A0%7D", "",
                         "%7B%22print%22%3Afalse%7D", "\xC3\xA9"};
  // Text that isn't JSON, an empty object, numbers in place of booleans, an empty header, print
  // alone, and raw non-ASCII bytes. The empty header is the one to watch: a missing header grants
  // everything, while an empty one has to be refused.
  for (const char* perms : cases) {
    SCOPED_TRACE(perms);
    Reply r = call(vno::cmd_protect_pdf, make_pdf(), {{"x-perms", perms}, {"x-user-pw", "u"}, {"x-owner-pw", "o"}});
    EXPECT_EQ(r.kind, Reply::Kind::error);
    EXPECT_EQ(r.data, refused);
  }
  // The header is read before the body, as its decoding error is.
  EXPECT_EQ(call(vno::cmd_protect_pdf, std::nullopt, {{"x-perms", "garbage"}}).data, refused);
}

TEST_F(QpdfCommands, WithoutAnOwnerPasswordTheUserPasswordIsBound) {
  // Both ways in: the command as the Protect panel and the batch step
  // call it, and the operation itself.
  const Perms none{false, false, false};
  // An empty x-owner-pw counts as no owner password, the same as the empty string in the direct
  // call below.
  Reply by_command =
      call(vno::cmd_protect_pdf, make_pdf(),
           {{"x-perms", "%7B%22print%22%3Afalse%2C%22copy%22%3Afalse%2C%22modify%22%3Afalse%7D"}, {"x-user-pw", "u"},
            {"x-owner-pw", ""}});
  ASSERT_TRUE(by_command.ok()) << by_command.data;
  // The leading dash makes this a user password that could be taken for an option, so the rule is
  // checked for such a value as well as for the plain "u".
  auto direct = vno::protect_with_qpdf(make_pdf(), "-u", "", none, setup());
  ASSERT_TRUE(direct.has_value()) << direct.error();
  for (const auto& [pdf, password] : {std::pair{by_command.data, std::string("u")}, std::pair{*direct, std::string("-u")}}) {
    SCOPED_TRACE(password);
    const Shown shown = show_encryption(pdf, password);
    // If the user password had simply been reused as the owner's, qpdf would answer "owner" here
    // and the restrictions would be lifted for everyone who can open the file. It has to answer
    // "user" for the command's file and the direct one alike.
    EXPECT_EQ(shown.supplied(), "user") << shown.out;
    EXPECT_EQ(shown.line("print high resolution"), allowed(false)) << shown.out;
    EXPECT_EQ(shown.line("extract for any purpose"), allowed(false));
    EXPECT_EQ(shown.line("modify anything"), allowed(false));
    EXPECT_TRUE(vno::unlock_with_qpdf(pdf, password, setup()).has_value());
  }
}

TEST_F(QpdfCommands, ProtectRules) {
  const std::string plain = make_pdf();
  // 127 bytes is the most a password may have, and it opens the file.
  const std::string longest(127, 'z');
  // This request has no x-owner-pw header at all, which protect must accept as it does an empty
  // one.
  Reply longest_locked = call(vno::cmd_protect_pdf, plain, {{"x-user-pw", longest}});
  ASSERT_TRUE(longest_locked.ok()) << longest_locked.data;
  EXPECT_TRUE(vno::unlock_with_qpdf(longest_locked.data, longest, setup()).has_value());

  struct Case {
    const char* name;
    std::optional<std::string> body;
    std::vector<vno::Header> headers;
    std::string error;
  };
  // Two kinds of bad escape appear: %zz isn't hexadecimal and %4 is cut short. The x-perms row has
  // no PDF body either, yet its escape must be what is reported, which pins the order of the
  // checks. Line breaks and NUL are sent as escapes, so they come into being when the header is
  // decoded.
  const Case cases[] = {
      {"no user password", plain, {{"x-owner-pw", "o"}}, "Enter a password."},
      {"JSON body", std::nullopt, {{"x-user-pw", "u"}}, "expected raw PDF bytes"},
      {"bad x-perms escape beats the body check", std::nullopt, {{"x-perms", "%zz"}}, "bad percent-encoding"},
      {"bad user password escape", plain, {{"x-user-pw", "%4"}, {"x-owner-pw", "%zz"}}, "bad percent-encoding"},
      {"line feed", plain, {{"x-user-pw", "a%0Ab"}}, "A password can't contain line breaks or NUL characters."},
      {"carriage return in owner", plain, {{"x-user-pw", "a"}, {"x-owner-pw", "b%0D"}},
       "A password can't contain line breaks or NUL characters."},
      {"NUL", plain, {{"x-user-pw", "a%00b"}}, "A password can't contain line breaks or NUL characters."},
      {"128 letters", plain, {{"x-user-pw", std::string(128, 'a')}}, std::string(vno::password_too_long_text)},
      {"owner of 43 CJK characters", plain, {{"x-user-pw", "a"}, {"x-owner-pw", [] {
         // One character is three bytes, so 43 of them make 129, past the 127 allowed. A limit
         // counted in characters would see 43 and let it through.
         std::string s;
         for (int i = 0; i < 43; ++i) s += "%E5%AF%86";
         return s;
       }()}},
       std::string(vno::password_too_long_text)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Reply r = call(vno::cmd_protect_pdf, c.body, c.headers);
    EXPECT_EQ(r.kind, Reply::Kind::error);
    EXPECT_EQ(r.data, c.error);
    // Looked at after every row and not just in TearDown, so that a leftover folder is tied to the
    // input that caused it.
    EXPECT_EQ(entries(tmp_.path()), std::vector<std::string>{});
  }
}

TEST_F(QpdfCommands, UnlockFailures) {
  const std::string locked = encrypted_with("right", "owner", setup());
  struct Case {
    const char* name;
    std::optional<std::string> body;
    std::vector<vno::Header> headers;
    std::string error;
  };
  // A missing x-pw header has to fail like a wrong password and not as a malformed request. The
  // line-feed row holds the right password followed by %0A: trimming the break would make it open
  // the file, so it also shows that nothing is trimmed.
  const Case cases[] = {
      {"wrong password", locked, {{"x-pw", "wrong"}}, "That password didn't work."},
      {"missing password", locked, {}, "That password didn't work."},
      {"line feed in password", locked, {{"x-pw", "right%0A"}},
       "A password can't contain line breaks or NUL characters."},
      {"JSON body", std::nullopt, {{"x-pw", "right"}}, "expected raw PDF bytes"},
      {"bad escape", locked, {{"x-pw", "%g0"}}, "bad percent-encoding"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Reply r = call(vno::cmd_unlock_pdf, c.body, c.headers);
    EXPECT_EQ(r.kind, Reply::Kind::error);
    EXPECT_EQ(r.data, c.error);
  }
}

TEST_F(QpdfCommands, QpdfFailurePassesItsLastErrorLine) {
  // Bytes with no PDF structure make the real qpdf fail. Its message must reach the user as a
  // single line that starts with the program's name and calls the input in.pdf, whatever path qpdf
  // was given for it.
  Reply r = call(vno::cmd_unlock_pdf, std::string("this is not a PDF at all"), {{"x-pw", ""}});
  ASSERT_EQ(r.kind, Reply::Kind::error);
  EXPECT_EQ(r.data.rfind("qpdf: ", 0), 0u) << r.data;
  EXPECT_NE(r.data.find("in.pdf"), std::string::npos) << r.data;
  EXPECT_EQ(r.data.find('\n'), std::string::npos);
}

TEST_F(QpdfCommands, ReprotectChecksTheOriginalFirst) {
  const fs::path original = tmp_.path() / "original.pdf";
  const fs::path plain_file = tmp_.path() / "plain.pdf";
  write_bytes(original, encrypted_with("orig", "orig-owner", setup()));
  write_bytes(plain_file, make_pdf());
  // Three pages against the original's one, so the count after reopening tells the new body from
  // the original.
  const std::string body = make_pdf(3);

  // The original is passed by path and the edited document as the body; x-pw has to open the
  // original before the body is protected with it.
  Reply good = call(vno::cmd_reprotect_pdf, body, {{"x-pw", "orig"}, {"x-src-path", original.string()}});
  ASSERT_TRUE(good.ok()) << good.data;
  auto reopened = vno::unlock_with_qpdf(good.data, "orig", setup());
  ASSERT_TRUE(reopened.has_value()) << reopened.error();
  EXPECT_EQ((*vno::pdf::open_unencrypted(*reopened))->getAllPages().size(), 3u);

  struct Case {
    const char* name;
    std::optional<std::string> body;
    std::vector<vno::Header> headers;
    std::string error;
  };
  // The rows pin the order of the checks: a missing original is reported even though the body is
  // JSON too, and the body is complained about only once file and password have passed. A line
  // feed in the password gives the wrong-password text here, not the line-break text that protect
  // and unlock give.
  const Case cases[] = {
      {"missing original, JSON body", std::nullopt, {{"x-pw", "orig"}, {"x-src-path", (tmp_.path() / "gone.pdf").string()}},
       "Couldn't read the original file: No such file or directory (os error 2)"},
      {"original not encrypted", body, {{"x-pw", "orig"}, {"x-src-path", plain_file.string()}},
       "The original file isn't password-protected."},
      {"wrong password", body, {{"x-pw", "nope"}, {"x-src-path", original.string()}},
       "That isn't the original file's password."},
      {"password with a line feed", body, {{"x-pw", "orig%0A"}, {"x-src-path", original.string()}},
       "That isn't the original file's password."},
      {"JSON body after good checks", std::nullopt, {{"x-pw", "orig"}, {"x-src-path", original.string()}},
       "expected raw PDF bytes"},
      {"bad escape in path", body, {{"x-pw", "orig"}, {"x-src-path", "%zz"}}, "bad percent-encoding"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Reply r = call(vno::cmd_reprotect_pdf, c.body, c.headers);
    EXPECT_EQ(r.kind, Reply::Kind::error);
    EXPECT_EQ(r.data, c.error);
  }
  // Both stand in tmp_, which TearDown expects to find empty.
  fs::remove(original);
  fs::remove(plain_file);
}

TEST_F(QpdfCommands, ReprotectKeepsTheOriginalsPasswordsAndPermissions) {
  // Originals as other programs write them, printing not allowed, each
  // opened with either of its passwords and saved again.
  struct Case {
    const char* name;
    std::vector<std::string> encrypt;
    const char* revision;
  };
  // R is the encryption revision in qpdf's listing: 6 for 256-bit AES, 4 for 128-bit AES, 3 for
  // 128-bit RC4. The saved file must show the original's revision, so re-protecting may not move
  // an older file to another scheme. qpdf writes RC4 only when --allow-weak-crypto is given.
  const Case cases[] = {
      {"AES-256", {"--encrypt", "user1", "owner1", "256", "--print=none", "--"}, "R = 6"},
      {"AES-128", {"--encrypt", "user1", "owner1", "128", "--use-aes=y", "--print=none", "--"}, "R = 4"},
      {"RC4-128", {"--allow-weak-crypto", "--encrypt", "user1", "owner1", "128", "--print=none", "--"}, "R = 3"},
  };
  const fs::path plain = tmp_.path() / "plain.pdf";
  const fs::path original = tmp_.path() / "original.pdf";
  write_bytes(plain, make_pdf());
  for (const auto& c : cases) {
    // qpdf expects the input first, then the encryption options closed by "--", then the output.
    // The same original.pdf is written anew for each case.
    std::vector<std::string> args = {plain.string()};
    args.insert(args.end(), c.encrypt.begin(), c.encrypt.end());
    args.push_back(original.string());
    ASSERT_EQ(run_cli(args).exit_code, 0) << c.name;
    // The caller supplies just one password, yet both have to survive: in the saved copy "user1"
    // must still be the user's and "owner1" the owner's, whichever of them opened the original.
    for (const std::string opened_with : {"user1", "owner1"}) {
      SCOPED_TRACE(std::string(c.name) + ", opened with " + opened_with);
      Reply saved = call(vno::cmd_reprotect_pdf, make_pdf(3), {{"x-pw", opened_with}, {"x-src-path", original.string()}});
      ASSERT_TRUE(saved.ok()) << saved.data;
      for (const std::string pw : {"user1", "owner1"}) {
        const Shown shown = show_encryption(saved.data, pw);
        EXPECT_EQ(shown.supplied(), pw == "user1" ? "user" : "owner") << pw << ": " << shown.out;
        EXPECT_NE(shown.out.find(c.revision), std::string::npos) << shown.out;
        EXPECT_EQ(shown.line("print high resolution"), allowed(false)) << shown.out;
        EXPECT_EQ(shown.line("print low resolution"), allowed(false));
        // Printing was the one thing forbidden, so modifying stays allowed. A save that fell back
        // to forbidding everything would fail here, and one that granted everything would fail on
        // the print lines.
        EXPECT_EQ(shown.line("modify anything"), allowed(true));
      }
      // The new pages, not the original's one.
      auto open = vno::unlock_with_qpdf(saved.data, "user1", setup());
      ASSERT_TRUE(open.has_value()) << open.error();
      EXPECT_EQ((*vno::pdf::open_unencrypted(*open))->getAllPages().size(), 3u);
    }
  }
  fs::remove(plain);
  fs::remove(original);
}

TEST_F(QpdfCommands, ReprotectTestsOnlyThePasswordOfADamagedOriginal) {
  // One page whose content stream claims Flate but holds junk: qpdf's own
  // check of the file fails whatever the password, unlocking it works.
  std::string damaged = "%PDF-1.4\n";
  // Byte positions of objects 1 to 4, needed for the cross-reference table that is written by hand
  // after them.
  std::vector<std::size_t> offsets;
  for (const char* obj : {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                          "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 10 10] /Contents 4 0 R >>",
                          "<< /Length 10 /Filter /FlateDecode >>\nstream\nxxxxxxxxxx\nendstream"}) {
    // The position is taken before the object is appended, so it points at its "N 0 obj" line. The
    // count after the push is the object's number, 1 for the first, which matches the references
    // in the texts above.
    offsets.push_back(damaged.size());
    damaged += std::to_string(offsets.size()) + " 0 obj\n" + obj + "\nendobj\n";
  }
  // Kept for startxref at the end, which has to point at the word "xref" about to be appended.
  const std::size_t xref = damaged.size();
  // Five entries: the free entry 0 written here and the four objects added by the loop.
  damaged += "xref\n0 5\n0000000000 65535 f \n";
  for (auto at : offsets) {
    char line[24];
    // An entry is exactly 20 bytes: ten digits, a space, five digits, a space, the letter n, then
    // a space and a newline. With the closing NUL that is 21, which fits the 24 of the buffer.
    std::snprintf(line, sizeof line, "%010zu 00000 n \n", at);
    damaged += line;
  }
  damaged += "trailer << /Size 5 /Root 1 0 R >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
  auto protected_pdf = vno::protect_with_qpdf(damaged, "orig", "orig", Perms{}, setup());
  ASSERT_TRUE(protected_pdf.has_value()) << protected_pdf.error();
  const fs::path original = tmp_.path() / "original.pdf";
  write_bytes(original, *protected_pdf);
  // Confirms the premise before relying on it: even with the right password qpdf's check fails on
  // this file. A password test built on --check would therefore turn the right password down.
  ASSERT_NE(run_cli({"--password=orig", "--check", original.string()}).exit_code, std::optional<int>(0));

  Reply good = call(vno::cmd_reprotect_pdf, make_pdf(2), {{"x-pw", "orig"}, {"x-src-path", original.string()}});
  ASSERT_TRUE(good.ok()) << good.data;
  EXPECT_TRUE(vno::unlock_with_qpdf(good.data, "orig", setup()).has_value());
  // Being lenient about the damage must not make the password test lenient: on the same file a
  // wrong password still has to be told apart.
  Reply wrong = call(vno::cmd_reprotect_pdf, make_pdf(2), {{"x-pw", "orig2"}, {"x-src-path", original.string()}});
  EXPECT_EQ(wrong.data, "That isn't the original file's password.");
  fs::remove(original);
}

TEST_F(QpdfCommands, ReprotectWithEmptyPasswordOfAnOpenableOriginal) {
  // An original whose user password is empty passes both checks; the
  // re-protection itself then asks for a password.
  const fs::path original = tmp_.path() / "original.pdf";
  // Our own protect refuses an empty user password, so build it with libqpdf.
  QPDF pdf;
  pdf.emptyPDF();
  QPDFWriter w(pdf);
  w.setOutputMemory();
  // The user password is empty and the owner's is "owner". The flags allow every use, full
  // printing included, and the last one encrypts the metadata too, so the empty password is the
  // one unusual thing about this original.
  w.setR6EncryptionParameters("", "owner", true, true, true, true, true, true, qpdf_r3p_full, true);
  w.write();
  auto buf = w.getBufferSharedPointer();
  // Built from pointer and size, because PDF bytes may contain NULs and would be cut off at the
  // first one otherwise.
  write_bytes(original, std::string(reinterpret_cast<const char*>(buf->getBuffer()), buf->getSize()));
  // No x-pw header is sent. It counts as the empty password, which does open this original, so the
  // refusal comes from the later step that protects the new body.
  Reply r = call(vno::cmd_reprotect_pdf, make_pdf(), {{"x-src-path", original.string()}});
  EXPECT_EQ(r.data, "Enter a password.");
  fs::remove(original);
}

TEST_F(QpdfCommands, OptimizeGivesAValidDocument) {
  const std::string plain = make_pdf(4);
  Reply r = call(vno::cmd_optimize_pdf, plain, {});
  ASSERT_TRUE(r.ok()) << r.data;
  const fs::path file = tmp_.path() / "optimised.pdf";
  write_bytes(file, r.data);
  // qpdf itself judges the output. The file is removed before the results are looked at, so a
  // failure here leaves nothing for TearDown to report as well.
  auto check = run_cli({"--check", file.string()});
  fs::remove(file);
  EXPECT_EQ(check.exit_code, 0) << check.out << check.err;
  // /ObjStm is the type name of an object stream, the compact form this pass is meant to produce.
  EXPECT_NE(r.data.find("/ObjStm"), std::string::npos);
  EXPECT_EQ((*vno::pdf::open_unencrypted(r.data))->getAllPages().size(), 4u);

  EXPECT_EQ(call(vno::cmd_optimize_pdf, std::nullopt, {}).data, "expected raw PDF bytes");

  // A real file that qpdf reads with warnings (exit code 3) still succeeds.
  const std::string warned = vno::testing::corpus_bytes("basicapi.pdf");
  auto direct = run_cli({"--object-streams=generate", vno::testing::corpus_path("basicapi.pdf").string(),
                         (tmp_.path() / "direct.pdf").string()});
  // Removed ahead of the ASSERT, which returns at once when it fails and would leave the file
  // behind for TearDown.
  fs::remove(tmp_.path() / "direct.pdf");
  // With an exit code of 0 the command's success below would say nothing about how warnings are
  // treated, so the fixture is checked first.
  ASSERT_EQ(direct.exit_code, 3) << "the fixture no longer makes qpdf warn";
  Reply w = call(vno::cmd_optimize_pdf, warned, {});
  ASSERT_TRUE(w.ok()) << w.data;
  EXPECT_EQ((*vno::pdf::open_unencrypted(w.data))->getAllPages().size(), 3u);
}

TEST_F(QpdfCommands, CommandsAreRoutedThroughTheCatalogue) {
  FakeApp app;
  vno::Request request;
  request.name = "unlock_pdf";
  request.raw = true;
  request.body = encrypted_with("pw", "pw2", setup());
  // The password header is in mixed case here too, while other tests send x-pw; the handler has to
  // find it either way.
  request.headers = {{"X-Pw", "pw"}};
  std::optional<Reply> reply;
  ASSERT_TRUE(vno::dispatch_command(request, app, [&](Reply r) { reply = std::move(r); }));
  ASSERT_TRUE(reply.has_value());
  EXPECT_EQ(reply->kind, Reply::Kind::bytes) << reply->data;
}

// --- the runner, against stand-ins for qpdf ---------------------------------

TEST(QpdfRunner, OutcomeRules) {
  struct Case {
    const char* name;
    std::string script;
    std::optional<std::string> result;  // out.pdf's bytes on success
    std::string error;
  };
  // Exit codes 0 and 3 count as success, but only with a document in $out. Otherwise the last line
  // of stderr that isn't blank becomes the message, and "qpdf failed" stands in when there is
  // none. In the CRLF row the empty last line is passed over and the \r is trimmed, which leaves
  // "second line". The password text is matched with its case, and on that last line alone.
  const Case cases[] = {
      {"exit 3 with warnings is success", "printf done > \"$out\"; echo 'WARNING: odd' >&2; exit 3", "done", ""},
      {"exit 0", "printf ok > \"$out\"; exit 0", "ok", ""},
      {"exit 2, nothing on stderr", "exit 2", std::nullopt, "qpdf failed"},
      {"success without a document", "exit 0", std::nullopt, "qpdf failed"},
      {"exit 2, only white space", "printf ' \\n\\t\\r\\n' >&2; exit 2", std::nullopt, "qpdf failed"},
      {"last of CRLF lines, trailing empty line", "printf 'first\\r\\nsecond line\\r\\n\\n' >&2; exit 2",
       std::nullopt, "second line"},
      {"invalid password", "echo \"qpdf: $out: invalid password\" >&2; exit 2", std::nullopt,
       "That password didn't work."},
      {"Invalid with a capital is passed on", "echo 'qpdf: x.pdf: Invalid password' >&2; exit 2", std::nullopt,
       "qpdf: x.pdf: Invalid password"},
      {"only the last line counts", "echo 'invalid password' >&2; echo 'qpdf: later trouble' >&2; exit 2",
       std::nullopt, "qpdf: later trouble"},
      {"killed by a signal", "kill -9 $$", std::nullopt, "qpdf failed"},
      {"bad UTF-8 is replaced", "printf 'bad \\377 byte' >&2; exit 1", std::nullopt, "bad \xEF\xBF\xBD byte"},
      {"an echoed password never shows", "echo \"qpdf: unrecognized argument s3cret-pw\" >&2; exit 2",
       std::nullopt, "qpdf failed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Fresh folders for every row, so anything found in root afterwards was left by this run.
    TempDir bin, root;
    QpdfSetup setup{root.path(), {fake_qpdf(bin.path(), c.script)}};
    // This password is the literal that the last row's script prints in its error. The two have to
    // stay the same, or that row no longer tests that a line repeating the password is withheld.
    auto r = vno::unlock_with_qpdf(make_pdf(), "s3cret-pw", setup);
    if (c.result) {
      ASSERT_TRUE(r.has_value()) << r.error();
      EXPECT_EQ(*r, *c.result);
    } else {
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error(), c.error);
    }
    EXPECT_EQ(entries(root.path()), std::vector<std::string>{});
  }
}

TEST(QpdfRunner, ArgumentsComeThroughStandardInputAndNothingIsWritten) {
  TempDir bin, root, log;
  // The stand-in records what it was given, the input it can read through
  // the path it was given, and what stands in the temporary folder meanwhile.
  const std::string script = "printf '%s' \"$args\" > '" + (log / "args").string() + "'\n" +
                             "echo \"$#|$1\" > '" + (log / "argv").string() + "'\n" +
                             "cat \"$(printf '%s\\n' \"$args\" | sed -n 3p)\" > '" + (log / "in").string() + "'\n" +
                             "ls -A '" + root.path().string() + "' > '" + (log / "listing").string() + "'\n" +
                             "printf decrypted > \"$out\"";
  // The script picks the third argument line with sed because the input's path follows the
  // password and --decrypt. "$#|$1" records the real command line, apart from the arguments that
  // came through standard input.
  QpdfSetup setup{root.path(), {fake_qpdf(bin.path(), script)}};
  const std::string pdf = make_pdf();
  auto r = vno::unlock_with_qpdf(pdf, "pass word", setup);
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_EQ(*r, "decrypted");

  // One word, "@-", is the whole command line. Other users can often read a process's command
  // line, so the password must not stand there.
  EXPECT_EQ(read_bytes(log / "argv"), "1|@-\n");
  std::vector<std::string> lines;
  std::istringstream args(read_bytes(log / "args"));
  for (std::string line; std::getline(args, line);) lines.push_back(line);
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0], "--password=pass word");
  EXPECT_EQ(lines[1], "--decrypt");
  // Input and output are open descriptors named through /proc/self/fd, not documents with a name
  // in the temporary folder.
  for (const auto& path : {lines[2], lines[3]}) EXPECT_EQ(path.rfind("/proc/self/fd/", 0), 0u) << path;
  EXPECT_EQ(read_bytes(log / "in"), pdf);
  EXPECT_EQ(read_bytes(log / "listing"), "");
  EXPECT_EQ(entries(root.path()), std::vector<std::string>{});
}

TEST(QpdfRunner, ProtectArgumentsForTheInstalledQpdf) {
  TempDir bin, root, log;
  // The fake answers with a file the real qpdf protected with "user", since
  // the answer must open with its password.
  write_bytes(log / "locked.pdf", encrypted_with("user", "user", QpdfSetup{root.path(), {system_qpdf()}}));
  const std::string script = "printf '%s' \"$args\" > '" + (log / "args.txt").string() + "'\ncat '" +
                             (log / "locked.pdf").string() + "' > \"$out\"";
  QpdfSetup setup{root.path(), {fake_qpdf(bin.path(), script)}};
  auto lines_given = [&] {
    std::vector<std::string> lines;
    std::istringstream args(read_bytes(log / "args.txt"));
    for (std::string line; std::getline(args, line);) lines.push_back(line);
    return lines;
  };
  // Two equal owner passwords would collapse into one entry, so a size of 2 at the end proves that
  // they differ.
  std::set<std::string> owners;
  for (int run = 0; run < 2; ++run) {
    ASSERT_TRUE(vno::protect_with_qpdf("%PDF", "user", "", Perms{true, false, true}, setup).has_value());
    const auto lines = lines_given();
    // The input, --encrypt, the two passwords, the key length, three permissions, the closing "--"
    // and the output: ten lines.
    ASSERT_EQ(lines.size(), 10u);
    EXPECT_EQ(lines[0].rfind("/proc/self/fd/", 0), 0u) << lines[0];
    EXPECT_EQ(lines[1], "--encrypt");
    EXPECT_EQ(lines[2], "user");
    // No owner password given: a random one, new each time, that no
    // option could mistake itself for.
    EXPECT_EQ(lines[3].size(), 48u);
    EXPECT_EQ(lines[3].find_first_not_of("0123456789abcdef"), std::string::npos) << lines[3];
    owners.insert(lines[3]);
    // Perms are given as print, copy, modify. {true, false, true} therefore becomes --print=full,
    // --extract=n and --modify=all; copying is what qpdf calls extracting.
    EXPECT_EQ(std::vector<std::string>(lines.begin() + 4, lines.end() - 1),
              (std::vector<std::string>{"256", "--print=full", "--extract=n", "--modify=all", "--"}));
    EXPECT_EQ(lines[9].rfind("/proc/self/fd/", 0), 0u) << lines[9];
  }
  EXPECT_EQ(owners.size(), 2u);
  // An owner password that is given goes through unchanged, with no random one in its place.
  ASSERT_TRUE(vno::protect_with_qpdf("%PDF", "user", "boss", Perms{}, setup).has_value());
  EXPECT_EQ(lines_given()[3], "boss");
  // An answer that doesn't open with the password is never handed on.
  EXPECT_EQ(vno::protect_with_qpdf("%PDF", "other", "", Perms{}, setup).error(),
            "The protected file didn't open with its password, so it wasn't written. Try again.");
}

TEST(QpdfRunner, FindsTheFirstProgramThatIsAFile) {
  TempDir bin, root;
  fs::create_directories(bin / "app" / "qpdf");  // a folder is passed over
  fs::create_directories(bin / "parent");
  fake_qpdf(bin.path(), "printf found > \"$out\"");
  // Of the three search path entries the relative one and the empty one are dropped. The app
  // folder yields two places, itself and its parent, so bin/qpdf comes up twice, once as the
  // parent's and once from the search path, and the repeat is kept.
  const auto candidates = vno::qpdf_candidates(bin / "app", std::nullopt, "relative/bin::" + bin.path().string());
  EXPECT_EQ(candidates, (std::vector<fs::path>{bin / "app" / "qpdf", bin.path() / "qpdf", bin / "qpdf"}));
  auto r = vno::unlock_with_qpdf("%PDF", "", QpdfSetup{root.path(), candidates});
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_EQ(*r, "found");

  // The order of preference: beside the program, in the parent folder, in the given binaries
  // folder, and last on the search path. A packaged qpdf therefore wins over the system's.
  EXPECT_EQ(vno::qpdf_candidates(fs::path("/opt/app"), fs::path("/src/host/binaries"), "/usr/bin"),
            (std::vector<fs::path>{"/opt/app/qpdf", "/opt/qpdf", "/src/host/binaries/qpdf", "/usr/bin/qpdf"}));

  // One candidate is a folder and the other doesn't exist, so neither is a file and the search
  // comes up empty.
  auto missing = vno::unlock_with_qpdf("%PDF", "", QpdfSetup{root.path(), {bin / "app" / "qpdf", bin / "none"}});
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error(), "qpdf is missing from this installation.");

  // A file that can't be run is found but can't be started.
  write_bytes(bin / "noexec" / "qpdf", "not a program");
  fs::permissions(bin / "noexec" / "qpdf", fs::perms::owner_read | fs::perms::owner_write);
  auto unstartable = vno::unlock_with_qpdf("%PDF", "", QpdfSetup{root.path(), {bin / "noexec" / "qpdf"}});
  ASSERT_FALSE(unstartable.has_value());
  // This text differs from the one for a missing qpdf, because here the program was found and the
  // system refused to start it. The cause follows with its error number.
  EXPECT_EQ(unstartable.error().rfind("Couldn't start qpdf: ", 0), 0u) << unstartable.error();
  EXPECT_NE(unstartable.error().find("(os error "), std::string::npos) << unstartable.error();
  EXPECT_EQ(entries(root.path()), std::vector<std::string>{});
}

TEST(QpdfRunner, EncryptionTestAndPasswordCheck) {
  TempDir bin, root;
  // Exit 0 for an encrypted file, 2 for a plain one: any failure is "no".
  struct Case {
    const char* name;
    std::vector<fs::path> candidates;
    std::string script;
    bool encrypted;
  };
  // The password check passes on 3 alone: "the given password opens it"
  // (0 is "a password is still needed").
  struct PasswordCase {
    Case run;
    bool password_ok;
  };
  for (const auto& [c, password_ok] : std::vector<PasswordCase>{{{"success code", {}, "exit 0", true}, false},
                                                                {{"warnings", {}, "exit 3", true}, true},
                                                                {{"failure code", {}, "exit 2", false}, false},
                                                                {{"qpdf missing", {bin / "none"}, "", false}, false}}) {
    SCOPED_TRACE(c.name);
    QpdfSetup setup{root.path(), c.candidates.empty() ? std::vector<fs::path>{fake_qpdf(bin.path(), c.script)}
                                                      : c.candidates};
    auto r = vno::is_encrypted_with_qpdf("%PDF", setup);
    // A qpdf that is missing still has to give a value, false, and not an error.
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(*r, c.encrypted);
    auto check = vno::check_password_with_qpdf("%PDF", "pw", setup);
    EXPECT_EQ(check.has_value(), password_ok);
    if (!check) {
      // The same text serves every failing row, the one without a program included.
      EXPECT_EQ(check.error(), "That isn't the original file's password.");
    }
  }
}

TEST(QpdfRunner, StaleWorkFoldersOfOursAreRemovedAndNothingElse) {
  TempDir root;
  // A process that has ended: its number is free (for now).
  const pid_t gone = [] {
    const pid_t p = ::fork();
    // _exit and not exit, so the child neither runs the exit handlers nor flushes the buffers it
    // copied from the test process.
    if (p == 0) ::_exit(0);
    ::waitpid(p, nullptr, 0);
    // The child has been waited for by now. Until then its number would still be taken and the
    // process would look alive.
    return p;
  }();
  auto folder = [&](const std::string& name, unsigned mode = 0700) {
    // The files stand for what a run could leave, so removal has to take a folder with its
    // contents. The mode is set with chmod afterwards because the umask would otherwise have a
    // part in it.
    fs::create_directory(root / name);
    write_bytes(root / name / "in.pdf", "decrypted");
    write_bytes(root / name / "args.txt", "--password=secret");
    ::chmod((root / name).c_str(), mode);
    return root / name;
  };
  // The first number in the name is the process that made the folder. `gone` has ended and
  // getpid() is the running test, so the first folder must go and the second must stay.
  const std::string dead = "vornelo-pdf-" + std::to_string(gone) + "-0";
  const std::string live = "vornelo-pdf-" + std::to_string(::getpid()) + "-7";
  const std::string reused = "vornelo-pdf-" + std::to_string(::getpid()) + "-8";
  folder(dead);
  folder(live);
  // Ours by name, but last changed long before this process started: the
  // number was taken again by a later process.
  const fs::path old = folder(reused);
  // 1000000000 seconds after the epoch falls in 2001. The time is set after the files are written,
  // since adding a file to the folder would move it forward again.
  struct timespec times[2] = {{1000000000, 0}, {1000000000, 0}};
  ::utimensat(AT_FDCWD, old.c_str(), times, 0);
  folder("vornelo-pdf-" + std::to_string(gone) + "-1", 0755);  // not private: not ours
  folder("vornelo-pdf-" + std::to_string(::getuid()));         // the single-instance folder's name
  // The last part isn't a number, so the name doesn't fit the pattern although its process has
  // ended.
  folder("vornelo-pdf-" + std::to_string(gone) + "-x");
  folder("other-" + std::to_string(gone) + "-0");
  // A plain file and a symbolic link, both with fitting names of an ended process. Neither is
  // itself a folder, so both must stay.
  write_bytes(root / ("vornelo-pdf-" + std::to_string(gone) + "-2"), "a file");
  fs::create_directory_symlink(root / live, root / ("vornelo-pdf-" + std::to_string(gone) + "-3"));
  // The process 1 is running and started before this folder was made.
  folder("vornelo-pdf-1-0");

  // The two are the ended process's folder and the one that is older than the process now holding
  // its number.
  EXPECT_EQ(vno::remove_stale_work_dirs(root.path()), 2u);
  std::vector<std::string> kept = {
      "other-" + std::to_string(gone) + "-0",
      "vornelo-pdf-" + std::to_string(::getuid()),
      "vornelo-pdf-" + std::to_string(gone) + "-1",
      "vornelo-pdf-" + std::to_string(gone) + "-2",
      "vornelo-pdf-" + std::to_string(gone) + "-3",
      "vornelo-pdf-" + std::to_string(gone) + "-x",
      "vornelo-pdf-1-0",
      live,
  };
  std::sort(kept.begin(), kept.end());
  EXPECT_EQ(entries(root.path()), kept);
  // The link made above points at this folder; following it while cleaning up would have emptied a
  // folder still in use.
  EXPECT_TRUE(fs::exists(root / live / "in.pdf"));
  EXPECT_EQ(vno::remove_stale_work_dirs(root / "missing"), 0u);
}

TEST(QpdfRunner, ConcurrentRunsKeepTheirOwnDocuments) {
  TempDir root;
  const QpdfSetup setup{root.path(), {system_qpdf()}};
  constexpr int threads = 4, per_thread = 3;
  // One slot per thread, so the workers write their results without a lock. The slots are read
  // only after the joins; a later failure in a thread replaces its earlier one.
  std::vector<std::string> failures(threads);
  std::vector<std::thread> workers;
  for (int t = 0; t < threads; ++t)
    workers.emplace_back([&, t] {
      for (int i = 0; i < per_thread; ++i) {
        // Each run's pages and password are its own: a run that read another
        // run's memory file would count the wrong pages or fail to open.
        const int pages = 1 + t;
        const std::string pw = "pw" + std::to_string(t) + "-" + std::to_string(i);
        auto locked = vno::protect_with_qpdf(make_pdf(pages), pw, "", Perms{}, setup);
        if (!locked) {
          failures[t] = locked.error();
          continue;
        }
        auto open = vno::unlock_with_qpdf(*locked, pw, setup);
        if (!open) {
          failures[t] = open.error();
          continue;
        }
        auto doc = vno::pdf::open_unencrypted(*open);
        // Thread 2, for instance, protects three pages each time, so any other count means that it
        // got some other run's document.
        if (!doc || (*doc)->getAllPages().size() != std::size_t(pages)) failures[t] = "wrong document";
      }
    });
  for (auto& w : workers) w.join();
  // Compared with a list of empty strings, so a mismatch prints which thread failed and why.
  EXPECT_EQ(failures, std::vector<std::string>(threads));
  EXPECT_EQ(entries(root.path()), std::vector<std::string>{});
}

TEST(QpdfRunner, ARunKilledMidwayLeavesNoSecretInAnyFile) {
  const std::string secret = "s3cret-pw", owner = "0wner-pw", page_text = "(Page 1)";
  // Left uncompressed so that a plain byte search would find the page text if it had reached a
  // file. The next line confirms that the text can be found this way in the source.
  const std::string plain = make_pdf(1, false);
  ASSERT_NE(plain.find(page_text), std::string::npos);
  TempDir originals;
  write_bytes(originals / "original.pdf", encrypted_with(secret, owner, QpdfSetup{originals.path(), {system_qpdf()}}));
  struct Case {
    const char* name;
    std::function<void(const QpdfSetup&)> run;
  };
  // The third case puts a dash before the secret. Searching for the secret still catches it, as
  // "-s3cret-pw" contains it.
  const Case cases[] = {
      {"unlock", [&](const QpdfSetup& s) { (void)vno::unlock_with_qpdf(plain, secret, s); }},
      {"protect", [&](const QpdfSetup& s) { (void)vno::protect_with_qpdf(plain, secret, owner, Perms{}, s); }},
      {"protect through a job", [&](const QpdfSetup& s) { (void)vno::protect_with_qpdf(plain, "-" + secret, "", Perms{}, s); }},
      {"reprotect", [&](const QpdfSetup& s) {
         (void)vno::reprotect_with_qpdf(plain, read_bytes(originals / "original.pdf"), secret, s);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir bin, root, log;
    // The stand-in says it is running, then waits to be killed; the host
    // process is killed first, as by a crash or the user, mid-run.
    const fs::path ready = log / "pid";
    QpdfSetup setup{root.path(), {fake_qpdf(bin.path(), "echo $$ > '" + ready.string() + ".new' && mv '" +
                                                            ready.string() + ".new' '" + ready.string() +
                                                            "'\nexec sleep 60")}};
    // The whole operation runs in a forked copy of the test. SIGKILL can't be caught, so no
    // destructor or clean-up code runs in it, and what lies in root afterwards is what a crash
    // would leave.
    const pid_t host = ::fork();
    ASSERT_GE(host, 0);
    if (host == 0) {
      c.run(setup);
      ::_exit(0);
    }
    for (int i = 0; i < 2000 && !fs::exists(ready); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ::kill(host, SIGKILL);
    ::waitpid(host, nullptr, 0);
    // Asserted after the host has been killed and waited for, so a failure here leaves no host
    // process behind.
    ASSERT_TRUE(fs::exists(ready)) << "the stand-in never ran";
    ::kill(std::stoi(read_bytes(ready)), SIGKILL);
    for (const auto& e : fs::recursive_directory_iterator(root.path())) {
      // A folder may stay behind after a kill; what counts is that no file in it holds a password
      // or the page's text.
      if (!e.is_regular_file()) continue;
      const std::string bytes = read_bytes(e.path());
      for (const auto& leak : {secret, owner, page_text})
        EXPECT_EQ(bytes.find(leak), std::string::npos) << e.path().filename() << " holds " << leak;
    }
  }
}

TEST(QpdfRunner, LineBreaksAreRefusedBeforeQpdfRuns) {
  TempDir bin, root;
  QpdfSetup setup{root.path(), {fake_qpdf(bin.path(), "touch '" + (bin / "ran").string() + "'")}};
  auto r = vno::run_qpdf({"--check", "a\nb"}, {}, setup);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), "qpdf can't be given a value that contains a line break.");
  // A carriage return counts as a line break too. The value is also listed in the second argument
  // this time, and the refusal is then worded as being about a password.
  auto s = vno::run_qpdf({"--password=x\ry", "--check"}, {"x\ry"}, setup);
  EXPECT_EQ(s.error(), "A password can't contain line breaks or NUL characters.");
  EXPECT_FALSE(fs::exists(bin / "ran"));
}

TEST(ProcessRunner, CapturesBothStreamsInFullWithoutDeadlock) {
  TempDir bin;
  // Two megabytes on stderr before anything on stdout: a reader that waits
  // for stdout's end first would hang here. `cat` proves stdin is empty.
  const fs::path script = bin / "noisy";
  write_bytes(script,
              "#!/bin/sh\ncat\nhead -c 2000000 /dev/zero | tr '\\0' e >&2\nhead -c 1500000 /dev/zero | tr '\\0' o\n"
              "exit 7\n");
  fs::permissions(script, fs::perms::owner_all);
  auto r = vno::platform::run_process(script, {});
  ASSERT_TRUE(r.has_value()) << r.error();
  // A nonzero exit is a result like any other and comes back as a value. The error side is for a
  // program that couldn't be started, as the missing one below.
  EXPECT_EQ(r->exit_code, 7);
  EXPECT_EQ(r->err.size(), 2000000u);
  EXPECT_EQ(r->out.size(), 1500000u);
  // Nothing but "e" on stderr, so none of the "o" that stdout carries got mixed in.
  EXPECT_EQ(r->err.find_first_not_of('e'), std::string::npos);

  auto missing = vno::platform::run_process(bin / "nothing-here", {});
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error(), "No such file or directory (os error 2)");
}

TEST(ProcessRunner, HandsOverStandardInputAndTheChosenDescriptorsOnly) {
  TempDir bin;
  // A megabyte in, more than a pipe holds: it must be fed while the child
  // runs. The memory file's descriptor is close-on-exec here.
  const fs::path script = bin / "echo-back";
  // The count of the input goes to stdout and the descriptor's content to stderr, so the two ways
  // in can be checked apart.
  write_bytes(script, "#!/bin/sh\nwc -c\ncat \"/proc/self/fd/$1\" >&2\n");
  fs::permissions(script, fs::perms::owner_all);
  auto file = vno::MemoryFile::make("note", "kept");
  ASSERT_TRUE(file.has_value()) << file.error();
  const std::string fd = std::to_string(file->fd());
  const std::string big(1 << 20, 'x');
  // The last argument pairs the input with the descriptors the child may keep. The child has to
  // see the file under the same number as here, since the script opens it by the number it is
  // passed.
  auto given = vno::platform::run_process(script, {fd}, {big, {file->fd()}});
  ASSERT_TRUE(given.has_value()) << given.error();
  EXPECT_EQ(given->out, "1048576\n");
  EXPECT_EQ(given->err, "kept");
  // The same number is passed but not listed as kept, so the child must not reach the file's text
  // through it.
  auto withheld = vno::platform::run_process(script, {fd}, {std::string("a"), {}});
  ASSERT_TRUE(withheld.has_value()) << withheld.error();
  EXPECT_EQ(withheld->out, "1\n");
  EXPECT_EQ(withheld->err.find("kept"), std::string::npos);

  // A child that never reads its input ends the run, and the write to its
  // closed input raises no SIGPIPE here.
  const fs::path deaf = bin / "deaf";
  write_bytes(deaf, "#!/bin/sh\nexit 4\n");
  fs::permissions(deaf, fs::perms::owner_all);
  // The input is a megabyte again: a few bytes would fit into the pipe and the write would succeed
  // although nobody reads it.
  auto ignored = vno::platform::run_process(deaf, {}, {big, {}});
  ASSERT_TRUE(ignored.has_value()) << ignored.error();
  EXPECT_EQ(ignored->exit_code, 4);
}

TEST(PermsJson, AnythingUnreadableIsNone) {
  struct Case {
    const char* text;
    std::optional<Perms> expect;
  };
  const std::optional<Perms> none;
  // Members may come in any order and with unknown ones between them, even repeated ones, but a
  // known member given twice is refused. An array is read by position as print, copy, modify and
  // must hold exactly three booleans. The row of open brackets is deep and never closed, and has
  // to end as none like the others.
  const Case cases[] = {
      {R"({"print":false,"copy":true,"modify":false})", Perms{false, true, false}},
      {R"( { "modify" : true ,"print":false, "copy":false } )", Perms{false, false, true}},
      {"\t{\"print\":false,\n\"copy\":true,\r\"modify\":false,\"extra\":{\"deep\":[1,{\"x\":2}]}}\n",
       Perms{false, true, false}},
      {R"({"print":false,"copy":true,"modify":false,"x":1,"x":2})", Perms{false, true, false}},
      {"[false,true,false]", Perms{false, true, false}},
      {"", none},
      {"{}", none},
      {R"({"print":0,"copy":1,"modify":0})", none},
      {R"({"print":"false","copy":true,"modify":true})", none},
      {R"({"print":false,"copy":true})", none},
      {R"({"print":false,"copy":true,"modify":false,"print":false})", none},
      {R"({"print":false,"copy":true,"modify":false} x)", none},
      {R"({"print":false,"copy":true,"modify":{}})", none},
      {"[false,true]", none},
      {"[false,true,false,true]", none},
      {"[false,[true],false,true]", none},
      {"[false,true,null]", none},
      {"false", none},
      {"[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[", none},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const std::optional<Perms> p = vno::parse_perms(c.text);
    // An ASSERT, because the comparisons below read through c.expect and need it to hold a value.
    ASSERT_EQ(p.has_value(), c.expect.has_value());
    if (!p) continue;
    EXPECT_EQ(p->print, c.expect->print);
    EXPECT_EQ(p->copy, c.expect->copy);
    EXPECT_EQ(p->modify, c.expect->modify);
  }
}
