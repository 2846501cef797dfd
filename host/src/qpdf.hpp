#pragma once
// The PDF operations done by the external qpdf program: protect, unlock,
// re-protect, decrypt and optimise. Every run goes through run_qpdf, in a
// private work folder of its own that is removed on every way out.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "command.hpp"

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
// booleans in that order. Anything else grants all three.
Perms parse_perms(std::string_view text);

// Owns one work folder and removes it, with everything in it, when released.
class TempWorkDir {
 public:
  explicit TempWorkDir(std::filesystem::path path) : path_(std::move(path)) {}
  ~TempWorkDir();
  TempWorkDir(TempWorkDir&& other) noexcept : path_(std::move(other.path_)) { other.path_.clear(); }
  TempWorkDir& operator=(TempWorkDir&&) = delete;
  TempWorkDir(const TempWorkDir&) = delete;
  TempWorkDir& operator=(const TempWorkDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// Where qpdf work happens and which programs are tried, in order. The
// defaults come from the running process; tests hand in their own.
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

// The next value of the process-wide work-folder counter, without taking it.
std::uint64_t peek_work_dir_counter();

// Creates "vornelo-pdf-<pid>-<n>" under `temp_root` (missing parents made),
// readable by us alone. A name that is already taken is never reused: the
// next number is tried. Error: the system's description.
std::expected<TempWorkDir, std::string> make_temp_work_dir(const std::filesystem::path& temp_root);

// Removes the work folders under `temp_root` that a run of ours left when
// the program was killed mid-run: they hold the decrypted input and the
// passwords of the argument file. Only real folders named as
// make_temp_work_dir names them, ours and private, whose process is gone
// (or started after the folder last changed, its number taken again) go.
// Answers how many were removed.
std::size_t remove_stale_work_dirs(const std::filesystem::path& temp_root);

// Runs qpdf on `args` through the argument file args.txt in `dir`. Values in
// `secrets` (passwords) never reach the caller through qpdf's error text.
// Success: qpdf's standard output as text.
std::expected<std::string, std::string> run_qpdf(const TempWorkDir& dir, const std::vector<std::string>& args,
                                                 const std::vector<std::string>& secrets,
                                                 const QpdfSetup& setup);

std::expected<std::string, std::string> unlock_with_qpdf(std::string_view pdf, const std::string& password,
                                                         const QpdfSetup& setup);
// A new password longer than AES-256 keeps.
inline constexpr std::string_view password_too_long_text =
    "That password is too long: a PDF password can be at most 127 bytes, which is 127 letters or digits of the "
    "English alphabet, or 42 Chinese, Japanese or Korean characters.";

// Refuses a password over 127 bytes before anything runs, and answers only
// with a file that opens with its user password.
std::expected<std::string, std::string> protect_with_qpdf(std::string_view pdf, const std::string& user_password,
                                                          const std::string& owner_password, Perms perms,
                                                          const QpdfSetup& setup);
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
