#include "qpdf.hpp"

#include <atomic>
#include <charconv>
#include <cerrno>
#include <fcntl.h>
#include <functional>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>
#ifndef POINTERHOLDER_TRANSITION
#define POINTERHOLDER_TRANSITION 4
#endif
#include <qpdf/QPDF.hh>

#include "dispatch.hpp"
#include "page_tree.hpp"
#include "platform/env.hpp"
#include "platform/file_io.hpp"
#include "text.hpp"
#include "platform/process.hpp"
#include "portable.hpp"

namespace vno {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view raw_body_text = "expected raw PDF bytes";
constexpr std::string_view missing_text = "qpdf is missing from this installation.";
constexpr std::string_view failed_text = "qpdf failed";
constexpr std::string_view wrong_password_text = "That password didn't work.";
constexpr std::string_view enter_password_text = "Enter a password.";
constexpr std::string_view password_break_text = "A password can't contain line breaks or NUL characters.";
constexpr std::string_view argument_break_text = "qpdf can't be given a value that contains a line break.";
constexpr std::string_view not_protected_text = "The original file isn't password-protected.";
constexpr std::string_view not_original_password_text = "That isn't the original file's password.";
constexpr std::string_view unverified_text =
    "The protected file didn't open with its password, so it wasn't written. Try again.";

// AES-256 keeps a password's first 127 bytes (UTF-8); a longer one would be
// cut, and readers that don't cut it the same way could never open the file.
constexpr std::size_t max_password_bytes = 127;

// The written file must open with the password it was given.
bool opens_with_password(const std::string& pdf, const std::string& password) {
  try {
    QPDF q;
    q.setSuppressWarnings(true);
    q.processMemoryFile("protected.pdf", pdf.data(), pdf.size(), password.c_str());
    return q.isEncrypted();
  } catch (const std::exception&) {
    return false;
  }
}

std::atomic<std::uint64_t> work_dir_counter{0};

bool has_break(std::string_view s) { return s.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos; }

// A private file: created for us alone, never through a link.
std::expected<void, std::string> write_private(const fs::path& path, std::string_view bytes) {
  platform::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd) return std::unexpected(platform::os_error_text(errno));
  if (int err = platform::write_all(fd.get(), bytes)) return std::unexpected(platform::os_error_text(err));
  if (int err = fd.close_checked()) return std::unexpected(platform::os_error_text(err));
  return {};
}

std::expected<std::string, std::string> read_whole(const fs::path& path) {
  auto bytes = platform::read_all(path);
  if (!bytes) return std::unexpected(platform::os_error_text(bytes.error()));
  return std::move(*bytes);
}


void replace_all(std::string& s, std::string_view what, std::string_view with) {
  if (what.empty()) return;
  for (auto pos = s.find(what); pos != std::string::npos; pos = s.find(what, pos + with.size()))
    s.replace(pos, what.size(), with);
}

// The text a failed run ends with: the last line of the error output, read
// through the two rules that keep a password's failure plain and a
// password itself away from the user.
std::string failure_text(std::string_view err_bytes, const fs::path& work_dir,
                         const std::vector<std::string>& secrets) {
  const std::string err = platform::lossy_utf8(err_bytes);
  const std::string trimmed = text::trim_unicode(err);
  if (trimmed.empty()) return std::string(failed_text);
  std::string_view line = trimmed;
  if (auto nl = line.rfind('\n'); nl != std::string_view::npos) line = line.substr(nl + 1);
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  if (line.find("invalid password") != std::string_view::npos) return std::string(wrong_password_text);
  // qpdf repeats unrecognised arguments in its usage errors. Our own work
  // folder's path is known text, so it can't be mistaken for a password.
  std::string probe(line);
  replace_all(probe, work_dir.string(), "");
  for (const auto& secret : secrets)
    if (!secret.empty() && probe.find(secret) != std::string::npos) return std::string(failed_text);
  return std::string(line);
}

struct WorkFiles {
  fs::path in, out;
};

WorkFiles work_files(const TempWorkDir& dir) { return {dir.path() / "in.pdf", dir.path() / "out.pdf"}; }

// make a folder, write in.pdf, run, read out.pdf; the folder goes with `dir`.
std::expected<std::string, std::string> single_file_run(
    std::string_view pdf, const QpdfSetup& setup, const std::vector<std::string>& secrets,
    const std::function<std::expected<std::vector<std::string>, std::string>(const TempWorkDir&, const WorkFiles&)>&
        build_args) {
  auto dir = make_temp_work_dir(setup.temp_root);
  if (!dir) return std::unexpected(dir.error());
  const WorkFiles files = work_files(*dir);
  if (auto w = write_private(files.in, pdf); !w) return std::unexpected(w.error());
  auto args = build_args(*dir, files);
  if (!args) return std::unexpected(args.error());
  if (auto run = run_qpdf(*dir, *args, secrets, setup); !run) return std::unexpected(run.error());
  return read_whole(files.out);
}

std::string perm_print(const Perms& p) { return p.print ? "full" : "none"; }
std::string perm_extract(const Perms& p) { return p.copy ? "y" : "n"; }
std::string perm_modify(const Perms& p) { return p.modify ? "all" : "none"; }

Reply reply_of(std::expected<std::string, std::string> result) {
  return result ? Reply::bytes(std::move(*result)) : Reply::error(std::move(result.error()));
}

Reply unlock_command(const Call& call) {
  if (!call.request.raw) return Reply::error(std::string(raw_body_text));
  auto password = call.header("x-pw");
  if (!password) return Reply::error(password.error());
  return reply_of(pdf::rewrite_keeping_pages(
      call.request.body, [&] { return unlock_with_qpdf(call.request.body, *password, default_qpdf_setup()); },
      *password));
}

}  // namespace

Perms parse_perms(std::string_view text) {
  using json = nlohmann::json;
  const Perms all{};
  bool top_is_array = false;
  bool bad = false;
  std::set<std::string> seen;
  // The callback keeps a hostile header cheap: nested values are dropped
  // as they are parsed, and repeated members are caught (the plain parser
  // would silently keep the last one).
  json::parser_callback_t callback = [&](int depth, json::parse_event_t event, json& parsed) {
    if (depth == 0 && event == json::parse_event_t::array_start) top_is_array = true;
    if (event == json::parse_event_t::key && depth == 1 && !top_is_array) {
      const std::string key = parsed.get<std::string>();
      if ((key == "print" || key == "copy" || key == "modify") && !seen.insert(key).second) bad = true;
    }
    if (depth >= 1 && (event == json::parse_event_t::object_start || event == json::parse_event_t::array_start)) {
      if (top_is_array) bad = true;
    }
    if (depth >= 1 && (event == json::parse_event_t::object_end || event == json::parse_event_t::array_end))
      return false;
    return true;
  };
  json value = json::parse(text.begin(), text.end(), callback, /*allow_exceptions=*/false);
  if (bad || value.is_discarded()) return all;
  auto flag = [](const json& v) -> std::optional<bool> {
    if (!v.is_boolean()) return std::nullopt;
    return v.get<bool>();
  };
  if (value.is_array()) {
    if (value.size() != 3) return all;
    auto p = flag(value[0]), c = flag(value[1]), m = flag(value[2]);
    if (!p || !c || !m) return all;
    return {*p, *c, *m};
  }
  if (!value.is_object() || !value.contains("print") || !value.contains("copy") || !value.contains("modify"))
    return all;
  auto p = flag(value["print"]), c = flag(value["copy"]), m = flag(value["modify"]);
  if (!p || !c || !m) return all;
  return {*p, *c, *m};
}

TempWorkDir::~TempWorkDir() {
  if (path_.empty()) return;
  std::error_code ec;
  fs::remove_all(path_, ec);
}

std::vector<fs::path> qpdf_candidates(const std::optional<fs::path>& exe_dir,
                                      const std::optional<fs::path>& dev_binaries, std::string_view path_env) {
  std::vector<fs::path> out;
  if (exe_dir) {
    out.push_back(*exe_dir / "qpdf");
    if (exe_dir->has_parent_path() && exe_dir->parent_path() != *exe_dir)
      out.push_back(exe_dir->parent_path() / "qpdf");
  }
  if (dev_binaries) out.push_back(*dev_binaries / "qpdf");
  // Only absolute PATH entries: an empty or relative one would make the
  // program we run depend on the current folder.
  std::size_t start = 0;
  while (start <= path_env.size()) {
    auto end = path_env.find(':', start);
    if (end == std::string_view::npos) end = path_env.size();
    const std::string_view entry = path_env.substr(start, end - start);
    if (!entry.empty() && entry.front() == '/') out.push_back(fs::path(entry) / "qpdf");
    start = end + 1;
  }
  return out;
}

QpdfSetup default_qpdf_setup() {
  QpdfSetup setup;
  setup.temp_root = platform::env_nonempty("TMPDIR").value_or("/tmp");
  std::optional<fs::path> dev;
#if defined(VNO_AUTOMATION) && defined(VNO_SOURCE_DIR)
  // Development builds also look in the source tree; a released build
  // never runs a program from wherever it was built.
  dev = fs::path(VNO_SOURCE_DIR) / "binaries";
#endif
  const std::string path_env = platform::env("PATH").value_or("/usr/local/bin:/usr/bin:/bin");
  setup.candidates = qpdf_candidates(app_folder(), dev, path_env);
  return setup;
}

std::uint64_t peek_work_dir_counter() { return work_dir_counter.load(); }

std::expected<TempWorkDir, std::string> make_temp_work_dir(const fs::path& temp_root) {
  if (int err = platform::make_dirs(temp_root, 0777)) return std::unexpected(platform::os_error_text(err));
  // The name is predictable and the temporary folder shared, so the folder
  // must be one we have just created ourselves: a name someone else holds
  // (a link, a leftover) is passed over for the next number.
  constexpr int attempts = 64;
  int last_err = EEXIST;
  for (int i = 0; i < attempts; ++i) {
    const std::uint64_t n = work_dir_counter.fetch_add(1);
    const fs::path path = temp_root / ("vornelo-pdf-" + std::to_string(::getpid()) + "-" + std::to_string(n));
    if (::mkdir(path.c_str(), 0700) == 0) {
      ::chmod(path.c_str(), 0700);
      return TempWorkDir(path);
    }
    last_err = errno;
    if (last_err != EEXIST) break;
  }
  return std::unexpected(platform::os_error_text(last_err));
}

namespace {

// The process number in "vornelo-pdf-<pid>-<n>", or none for any other name.
std::optional<int> work_dir_pid(std::string_view name) {
  constexpr std::string_view stem = "vornelo-pdf-";
  if (!name.starts_with(stem)) return std::nullopt;
  name.remove_prefix(stem.size());
  const auto dash = name.find('-');
  if (dash == std::string_view::npos || dash == 0 || dash + 1 == name.size()) return std::nullopt;
  auto digits = [](std::string_view d) { return d.find_first_not_of("0123456789") == std::string_view::npos; };
  if (!digits(name.substr(0, dash)) || !digits(name.substr(dash + 1)) || dash > 9) return std::nullopt;
  int pid = 0;
  std::from_chars(name.data(), name.data() + dash, pid);
  return pid;
}

}  // namespace

std::size_t remove_stale_work_dirs(const fs::path& temp_root) {
  std::size_t removed = 0;
  std::error_code ec;
  for (fs::directory_iterator it(temp_root, ec), end; !ec && it != end; it.increment(ec)) {
    const auto pid = work_dir_pid(it->path().filename().string());
    if (!pid) continue;
    struct stat st {};
    if (::lstat(it->path().c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() ||
        (st.st_mode & 07777) != 0700)
      continue;
    // The start time is read to a second or so; a folder changed within
    // two seconds of its process's start stays to the next start-up.
    const double changed = static_cast<double>(st.st_mtim.tv_sec) + st.st_mtim.tv_nsec / 1e9;
    if (auto started = platform::process_start_time(*pid); started && *started <= changed + 2) continue;
    std::error_code rm;
    if (fs::remove_all(it->path(), rm) > 0 && !rm) ++removed;
  }
  return removed;
}

namespace {

// One run of qpdf through the argument file, its outcome as it came.
std::expected<platform::ProcessOutcome, std::string> run_qpdf_outcome(const TempWorkDir& dir,
                                                                      const std::vector<std::string>& args,
                                                                      const std::vector<std::string>& secrets,
                                                                      const QpdfSetup& setup) {
  // The argument file has one argument per line and no quoting: a line
  // break would split a value in two, and qpdf would cut a password at NUL.
  for (const auto& s : secrets)
    if (has_break(s)) return std::unexpected(std::string(password_break_text));
  for (const auto& a : args)
    if (has_break(a)) return std::unexpected(std::string(argument_break_text));

  std::string joined;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (i) joined += '\n';
    joined += args[i];
  }
  const fs::path args_file = dir.path() / "args.txt";
  if (auto w = write_private(args_file, joined); !w) return std::unexpected(w.error());

  std::optional<fs::path> program;
  for (const auto& c : setup.candidates) {
    if (platform::is_file(c)) {
      program = c;
      break;
    }
  }
  if (!program) return std::unexpected(std::string(missing_text));

  auto outcome = platform::run_process(*program, {"@" + args_file.string()});
  if (!outcome) return std::unexpected("Couldn't start qpdf: " + outcome.error());
  std::error_code ec;
  fs::remove(args_file, ec);
  return outcome;
}

}  // namespace

std::expected<std::string, std::string> run_qpdf(const TempWorkDir& dir, const std::vector<std::string>& args,
                                                 const std::vector<std::string>& secrets,
                                                 const QpdfSetup& setup) {
  auto outcome = run_qpdf_outcome(dir, args, secrets, setup);
  if (!outcome) return std::unexpected(outcome.error());
  if (outcome->exit_code && (*outcome->exit_code == 0 || *outcome->exit_code == 3))
    return platform::lossy_utf8(outcome->out);
  return std::unexpected(failure_text(outcome->err, dir.path(), secrets));
}

std::expected<std::string, std::string> unlock_with_qpdf(std::string_view pdf, const std::string& password,
                                                         const QpdfSetup& setup) {
  return single_file_run(pdf, setup, {password}, [&](const TempWorkDir&, const WorkFiles& f) {
    return std::expected<std::vector<std::string>, std::string>(
        std::vector<std::string>{"--password=" + password, "--decrypt", f.in.string(), f.out.string()});
  });
}

std::expected<std::string, std::string> protect_with_qpdf(std::string_view pdf, const std::string& user_password,
                                                          const std::string& owner_password, Perms perms,
                                                          const QpdfSetup& setup) {
  if (user_password.empty()) return std::unexpected(std::string(enter_password_text));
  const std::string owner = owner_password.empty() ? user_password : owner_password;
  if (has_break(user_password) || has_break(owner)) return std::unexpected(std::string(password_break_text));
  if (user_password.size() > max_password_bytes || owner.size() > max_password_bytes)
    return std::unexpected(std::string(password_too_long_text));
  auto locked = single_file_run(
      pdf, setup, {user_password, owner},
      [&](const TempWorkDir& dir, const WorkFiles& f) -> std::expected<std::vector<std::string>, std::string> {
        // The installed qpdf takes the passwords as positional values of
        // --encrypt, where one that starts with "-" would read as an
        // option. Such passwords go through a job file instead, which
        // takes them as plain JSON strings.
        if (user_password.front() != '-' && owner.front() != '-') {
          return std::vector<std::string>{f.in.string(),
                                          "--encrypt",
                                          user_password,
                                          owner,
                                          "256",
                                          "--print=" + perm_print(perms),
                                          "--extract=" + perm_extract(perms),
                                          "--modify=" + perm_modify(perms),
                                          "--",
                                          f.out.string()};
        }
        const nlohmann::json job = {
            {"inputFile", f.in.string()},
            {"outputFile", f.out.string()},
            {"encrypt",
             {{"userPassword", user_password},
              {"ownerPassword", owner},
              {"256bit", {{"print", perm_print(perms)}, {"extract", perm_extract(perms)}, {"modify", perm_modify(perms)}}}}},
        };
        const fs::path job_file = dir.path() / "job.json";
        if (auto w = write_private(job_file, job.dump()); !w) return std::unexpected(w.error());
        return std::vector<std::string>{"--job-json-file=" + job_file.string()};
      });
  if (locked && !opens_with_password(*locked, user_password)) return std::unexpected(std::string(unverified_text));
  return locked;
}

std::expected<std::string, std::string> optimize_with_qpdf(std::string_view pdf, const QpdfSetup& setup) {
  return single_file_run(pdf, setup, {}, [&](const TempWorkDir&, const WorkFiles& f) {
    return std::expected<std::vector<std::string>, std::string>(std::vector<std::string>{
        "--object-streams=generate", "--recompress-flate", "--compression-level=9", f.in.string(), f.out.string()});
  });
}

std::expected<bool, std::string> is_encrypted_with_qpdf(std::string_view pdf, const QpdfSetup& setup) {
  auto dir = make_temp_work_dir(setup.temp_root);
  if (!dir) return std::unexpected(dir.error());
  const WorkFiles files = work_files(*dir);
  if (auto w = write_private(files.in, pdf); !w) return std::unexpected(w.error());
  // qpdf answers with a success code only for an encrypted file; any other
  // outcome, a qpdf that can't run included, means "not encrypted".
  return run_qpdf(*dir, {"--is-encrypted", files.in.string()}, {}, setup).has_value();
}

std::expected<void, std::string> check_password_with_qpdf(std::string_view pdf, const std::string& password,
                                                          const QpdfSetup& setup) {
  const auto refused = std::unexpected(std::string(not_original_password_text));
  auto dir = make_temp_work_dir(setup.temp_root);
  if (!dir) return refused;
  const WorkFiles files = work_files(*dir);
  if (!write_private(files.in, pdf)) return refused;
  // Only the password is tested: a check of the contents would fail on any
  // undecodable stream, whatever the password. qpdf answers 3 when the
  // given password opens the file, 0 when it still needs one.
  auto outcome =
      run_qpdf_outcome(*dir, {"--password=" + password, "--requires-password", files.in.string()}, {password}, setup);
  if (!outcome || outcome->exit_code != 3) return refused;
  return {};
}

Reply cmd_unlock_pdf(const Call& call) { return unlock_command(call); }
Reply cmd_decrypt_source(const Call& call) { return unlock_command(call); }

Reply cmd_protect_pdf(const Call& call) {
  auto perms_text = call.header("x-perms");
  if (!perms_text) return Reply::error(perms_text.error());
  const Perms perms = parse_perms(*perms_text);
  if (!call.request.raw) return Reply::error(std::string(raw_body_text));
  auto user = call.header("x-user-pw");
  if (!user) return Reply::error(user.error());
  auto owner = call.header("x-owner-pw");
  if (!owner) return Reply::error(owner.error());
  return reply_of(pdf::rewrite_keeping_pages(
      call.request.body, [&] { return protect_with_qpdf(call.request.body, *user, *owner, perms, default_qpdf_setup()); },
      {}, *user));
}

Reply cmd_reprotect_pdf(const Call& call) {
  auto password = call.header("x-pw");
  if (!password) return Reply::error(password.error());
  auto src_path = call.header("x-src-path");
  if (!src_path) return Reply::error(src_path.error());
  auto source = platform::read_all(fs::path(*src_path));
  if (!source) return Reply::error("Couldn't read the original file: " + platform::os_error_text(source.error()));
  const QpdfSetup setup = default_qpdf_setup();
  auto encrypted = is_encrypted_with_qpdf(*source, setup);
  if (!encrypted) return Reply::error(encrypted.error());
  if (!*encrypted) return Reply::error(std::string(not_protected_text));
  if (auto ok = check_password_with_qpdf(*source, *password, setup); !ok) return Reply::error(ok.error());
  if (!call.request.raw) return Reply::error(std::string(raw_body_text));
  return reply_of(pdf::rewrite_keeping_pages(
      call.request.body, [&] { return protect_with_qpdf(call.request.body, *password, *password, Perms{}, setup); },
      {}, *password));
}

Reply cmd_optimize_pdf(const Call& call) {
  if (!call.request.raw) return Reply::error(std::string(raw_body_text));
  return reply_of(pdf::rewrite_keeping_pages(
      call.request.body, [&] { return optimize_with_qpdf(call.request.body, default_qpdf_setup()); }));
}

}  // namespace vno
