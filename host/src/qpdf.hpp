#pragma once
// The PDF operations done by the external qpdf program: protect, unlock,
// re-protect, decrypt and optimise. Every run goes through run_qpdf. Its
// documents are memory files and its arguments come through a pipe, so no
// password and no decrypted page is ever written to disk, whatever way the
// run or the program ends.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "command.hpp"
#include "platform/file_io.hpp"

namespace vno {

struct Call;

// What users who open a protected document with the user password may do.
struct Perms {
  bool print = true;
  bool copy = true;
  bool modify = true;
};

// Reads the x-perms text: an object with the boolean members print, copy and
// modify (each once; other members skipped) or an array of exactly three
// booleans in that order. Anything else is none.
std::optional<Perms> parse_perms(std::string_view text);

// A file that lives in memory alone (memfd): a child given its descriptor
// reaches it by `path()`, /proc/self/fd/<n>. It is gone with its last
// descriptor, so nothing of it stays behind a killed run.
class MemoryFile {
 public:
  // `name` is what error texts call it. Error: the system's description.
  static std::expected<MemoryFile, std::string> make(std::string name, std::string_view bytes);
  int fd() const { return fd_.get(); }
  const std::string& name() const { return name_; }
  const std::string& path() const { return path_; }
  // Everything in it now, whoever wrote it.
  std::expected<std::string, std::string> read() const;

 private:
  MemoryFile(platform::UniqueFd fd, std::string name);
  platform::UniqueFd fd_;
  std::string name_, path_;
};

// Which programs are tried, in order, and the temporary folder where an
// earlier version of the program left its work folders. The defaults come
// from the running process; tests hand in their own.
struct QpdfSetup {
  std::filesystem::path temp_root;
  std::vector<std::filesystem::path> candidates;
};

// `qpdf` beside the executable, in the executable's parent folder, in the
// source tree's `binaries` folder (`dev_binaries`, development builds only),
// then in each absolute folder of `path_env` (the PATH value).
std::vector<std::filesystem::path> qpdf_candidates(const std::optional<std::filesystem::path>& exe_dir,
                                                   const std::optional<std::filesystem::path>& dev_binaries,
                                                   std::string_view path_env);
// $TMPDIR (else /tmp) and the candidates for the running executable.
QpdfSetup default_qpdf_setup();

// Removes the work folders under `temp_root` that earlier versions left
// when they were killed mid-run: those held decrypted input and an argument
// file with passwords. Only real folders named "vornelo-pdf-<pid>-<n>",
// ours and private, whose process is gone (or started after the folder
// last changed, its number taken again) go. Answers how many were removed.
std::size_t remove_stale_work_dirs(const std::filesystem::path& temp_root);

// Runs qpdf on `args`, handed to it through standard input ("@-"), one a
// line; `files` are the memory files the arguments name, which the child
// keeps, and which its error texts call by their names. Values in `secrets`
// (passwords) never reach the caller through qpdf's error text. Success:
// qpdf's standard output as text.
std::expected<std::string, std::string> run_qpdf(const std::vector<std::string>& args,
                                                 const std::vector<std::string>& secrets, const QpdfSetup& setup,
                                                 const std::vector<const MemoryFile*>& files = {});

std::expected<std::string, std::string> unlock_with_qpdf(std::string_view pdf, const std::string& password,
                                                         const QpdfSetup& setup);
// A new password longer than AES-256 keeps.
inline constexpr std::string_view password_too_long_text =
    "That password is too long: a PDF password can be at most 127 bytes, which is 127 letters or digits of the "
    "English alphabet, or 42 Chinese, Japanese or Korean characters.";

// Refuses a password over 127 bytes before anything runs, and answers only
// with a file that opens with its user password. An empty owner password
// is a random one that is never kept, so that `perms` bind the user
// password (a user password that is also the owner password lifts them).
std::expected<std::string, std::string> protect_with_qpdf(std::string_view pdf, const std::string& user_password,
                                                          const std::string& owner_password, Perms perms,
                                                          const QpdfSetup& setup);
// `pdf` (unencrypted) under the encryption of `original`, opened with
// `password`: the same key, both of its passwords and its permissions.
// Answers only with a file that opens with `password`.
std::expected<std::string, std::string> reprotect_with_qpdf(std::string_view pdf, std::string_view original,
                                                            const std::string& password, const QpdfSetup& setup);
std::expected<std::string, std::string> optimize_with_qpdf(std::string_view pdf, const QpdfSetup& setup);
std::expected<bool, std::string> is_encrypted_with_qpdf(std::string_view pdf, const QpdfSetup& setup);
std::expected<void, std::string> check_password_with_qpdf(std::string_view pdf, const std::string& password,
                                                          const QpdfSetup& setup);

// The raw-body commands.
Reply cmd_unlock_pdf(const Call& call);
Reply cmd_decrypt_source(const Call& call);
Reply cmd_protect_pdf(const Call& call);
Reply cmd_reprotect_pdf(const Call& call);
Reply cmd_optimize_pdf(const Call& call);

}  // namespace vno
