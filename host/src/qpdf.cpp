#include "qpdf.hpp"

#include <algorithm>
#include <charconv>
#include <cerrno>
#include <functional>
#include <set>
#include <sys/mman.h>
#include <sys/random.h>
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
constexpr std::string_view bad_perms_text =
    "The x-perms header isn't valid: it must give print, copy and modify, each as true or false.";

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

bool has_break(std::string_view s) { return s.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos; }

// An owner password no one is told: with it, the permissions chosen for the
// user password bind everyone who has only that one.
std::expected<std::string, std::string> random_owner_password() {
  unsigned char raw[24];
  for (std::size_t got = 0; got < sizeof raw;) {
    const ssize_t n = ::getrandom(raw + got, sizeof raw - got, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return std::unexpected("Couldn't make an owner password: " + platform::os_error_text(errno));
    got += static_cast<std::size_t>(n);
  }
  return text::hex_lower(std::string_view(reinterpret_cast<const char*>(raw), sizeof raw));
}


void replace_all(std::string& s, std::string_view what, std::string_view with) {
  if (what.empty()) return;
  for (auto pos = s.find(what); pos != std::string::npos; pos = s.find(what, pos + with.size()))
    s.replace(pos, what.size(), with);
}

// The text a failed run ends with: the last line of the error output, read
// through the two rules that keep a password's failure plain and a
// password itself away from the user. The descriptor paths qpdf was given
// read as the files' own names.
std::string failure_text(std::string_view err_bytes, const std::vector<const MemoryFile*>& files,
                         const std::vector<std::string>& secrets) {
  const std::string err = platform::lossy_utf8(err_bytes);
  const std::string trimmed = text::trim_unicode(err);
  if (trimmed.empty()) return std::string(failed_text);
  std::string_view line = trimmed;
  if (auto nl = line.rfind('\n'); nl != std::string_view::npos) line = line.substr(nl + 1);
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  if (line.find("invalid password") != std::string_view::npos) return std::string(wrong_password_text);
  // qpdf repeats unrecognised arguments in its usage errors. The paths we
  // gave it are known text, so they can't be mistaken for a password. The
  // longest goes first, as ".../fd/3" is the start of ".../fd/30".
  std::vector<const MemoryFile*> by_length = files;
  std::sort(by_length.begin(), by_length.end(),
            [](const MemoryFile* a, const MemoryFile* b) { return a->path().size() > b->path().size(); });
  std::string shown(line);
  for (const MemoryFile* f : by_length) replace_all(shown, f->path(), f->name());
  std::string probe(line);
  for (const MemoryFile* f : by_length) replace_all(probe, f->path(), "");
  for (const auto& secret : secrets)
    if (!secret.empty() && probe.find(secret) != std::string::npos) return std::string(failed_text);
  return shown;
}

struct WorkFiles {
  const MemoryFile &in, &out;
};

// A run's arguments and the memory files they name besides in.pdf and out.pdf.
struct QpdfArgs {
  std::vector<std::string> args;
  std::vector<MemoryFile> extra = {};
};

// in.pdf and out.pdf in memory, the run, and out.pdf's bytes.
std::expected<std::string, std::string> single_file_run(
    std::string_view pdf, const QpdfSetup& setup, const std::vector<std::string>& secrets,
    const std::function<std::expected<QpdfArgs, std::string>(const WorkFiles&)>& build_args) {
  auto in = MemoryFile::make("in.pdf", pdf);
  if (!in) return std::unexpected(in.error());
  auto out = MemoryFile::make("out.pdf", {});
  if (!out) return std::unexpected(out.error());
  auto args = build_args(WorkFiles{*in, *out});
  if (!args) return std::unexpected(args.error());
  std::vector<const MemoryFile*> files = {&*in, &*out};
  for (const MemoryFile& extra : args->extra) files.push_back(&extra);
  if (auto run = run_qpdf(args->args, secrets, setup, files); !run) return std::unexpected(run.error());
  auto bytes = out->read();
  // No run that succeeds leaves an empty document.
  if (bytes && bytes->empty()) return std::unexpected(std::string(failed_text));
  return bytes;
}

std::string perm_print(const Perms& p) { return p.print ? "full" : "none"; }
std::string perm_extract(const Perms& p) { return p.copy ? "y" : "n"; }
std::string perm_modify(const Perms& p) { return p.modify ? "all" : "none"; }

Reply reply_of(std::expected<std::string, std::string> result) {
  return result ? Reply::bytes(std::move(*result)) : Reply::error(std::move(result.error()));
}

Reply unlock_command(const Call& call) {
  auto body = call.raw_body();
  if (!body) return Reply::error(body.error());
  auto password = call.header("x-pw");
  if (!password) return Reply::error(password.error());
  return reply_of(pdf::rewrite_keeping_pages(
      *body, [&] { return unlock_with_qpdf(*body, *password, default_qpdf_setup()); },
      *password));
}

}  // namespace

std::optional<Perms> parse_perms(std::string_view text) {
  using json = nlohmann::json;
  const std::optional<Perms> bad_text;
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
  if (bad || value.is_discarded()) return bad_text;
  auto flag = [](const json& v) -> std::optional<bool> {
    if (!v.is_boolean()) return std::nullopt;
    return v.get<bool>();
  };
  if (value.is_array()) {
    if (value.size() != 3) return bad_text;
    auto p = flag(value[0]), c = flag(value[1]), m = flag(value[2]);
    if (!p || !c || !m) return bad_text;
    return Perms{*p, *c, *m};
  }
  if (!value.is_object() || !value.contains("print") || !value.contains("copy") || !value.contains("modify"))
    return bad_text;
  auto p = flag(value["print"]), c = flag(value["copy"]), m = flag(value["modify"]);
  if (!p || !c || !m) return bad_text;
  return Perms{*p, *c, *m};
}

std::expected<MemoryFile, std::string> MemoryFile::make(std::string name, std::string_view bytes) {
  platform::UniqueFd fd(::memfd_create(name.c_str(), MFD_CLOEXEC));
  if (!fd) return std::unexpected(platform::os_error_text(errno));
  if (int err = platform::write_all(fd.get(), bytes)) return std::unexpected(platform::os_error_text(err));
  return MemoryFile(std::move(fd), std::move(name));
}

MemoryFile::MemoryFile(platform::UniqueFd fd, std::string name)
    : fd_(std::move(fd)), name_(std::move(name)), path_("/proc/self/fd/" + std::to_string(fd_.get())) {}

std::expected<std::string, std::string> MemoryFile::read() const {
  // The child wrote through a descriptor of its own; ours still starts
  // wherever our own writing left it.
  struct stat st {};
  if (::fstat(fd_.get(), &st) != 0) return std::unexpected(platform::os_error_text(errno));
  std::string bytes(static_cast<std::size_t>(st.st_size), '\0');
  std::size_t got = 0;
  while (got < bytes.size()) {
    const ssize_t n = ::pread(fd_.get(), bytes.data() + got, bytes.size() - got, static_cast<off_t>(got));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(platform::os_error_text(errno));
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  bytes.resize(got);
  return bytes;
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

// One run of qpdf with its arguments on standard input, its outcome as it came.
std::expected<platform::ProcessOutcome, std::string> run_qpdf_outcome(const std::vector<std::string>& args,
                                                                      const std::vector<std::string>& secrets,
                                                                      const QpdfSetup& setup,
                                                                      const std::vector<const MemoryFile*>& files) {
  // The argument text has one argument per line and no quoting: a line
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

  std::optional<fs::path> program;
  for (const auto& c : setup.candidates) {
    if (platform::is_file(c)) {
      program = c;
      break;
    }
  }
  if (!program) return std::unexpected(std::string(missing_text));

  // "@-": the arguments, passwords among them, come through a pipe, so they
  // are never in a file nor in the process list.
  platform::ProcessInput input;
  input.stdin_bytes = std::move(joined);
  for (const MemoryFile* f : files) input.inherit.push_back(f->fd());
  auto outcome = platform::run_process(*program, {"@-"}, input);
  if (!outcome) return std::unexpected("Couldn't start qpdf: " + outcome.error());
  return outcome;
}

}  // namespace

std::expected<std::string, std::string> run_qpdf(const std::vector<std::string>& args,
                                                 const std::vector<std::string>& secrets, const QpdfSetup& setup,
                                                 const std::vector<const MemoryFile*>& files) {
  auto outcome = run_qpdf_outcome(args, secrets, setup, files);
  if (!outcome) return std::unexpected(outcome.error());
  if (outcome->exit_code && (*outcome->exit_code == 0 || *outcome->exit_code == 3))
    return platform::lossy_utf8(outcome->out);
  return std::unexpected(failure_text(outcome->err, files, secrets));
}

std::expected<std::string, std::string> unlock_with_qpdf(std::string_view pdf, const std::string& password,
                                                         const QpdfSetup& setup) {
  return single_file_run(pdf, setup, {password}, [&](const WorkFiles& f) -> std::expected<QpdfArgs, std::string> {
    return QpdfArgs{{"--password=" + password, "--decrypt", f.in.path(), f.out.path()}};
  });
}

std::expected<std::string, std::string> protect_with_qpdf(std::string_view pdf, const std::string& user_password,
                                                          const std::string& owner_password, Perms perms,
                                                          const QpdfSetup& setup) {
  if (user_password.empty()) return std::unexpected(std::string(enter_password_text));
  if (has_break(user_password) || has_break(owner_password)) return std::unexpected(std::string(password_break_text));
  if (user_password.size() > max_password_bytes || owner_password.size() > max_password_bytes)
    return std::unexpected(std::string(password_too_long_text));
  std::string owner = owner_password;
  if (owner.empty()) {
    auto random = random_owner_password();
    if (!random) return std::unexpected(random.error());
    owner = std::move(*random);
  }
  auto locked = single_file_run(
      pdf, setup, {user_password, owner}, [&](const WorkFiles& f) -> std::expected<QpdfArgs, std::string> {
        // The installed qpdf takes the passwords as positional values of
        // --encrypt, where one that starts with "-" would read as an
        // option. Such passwords go through a job file instead, which
        // takes them as plain JSON strings; it too is only in memory.
        if (user_password.front() != '-' && owner.front() != '-') {
          return QpdfArgs{{f.in.path(), "--encrypt", user_password, owner, "256", "--print=" + perm_print(perms),
                           "--extract=" + perm_extract(perms), "--modify=" + perm_modify(perms), "--",
                           f.out.path()}};
        }
        const nlohmann::json job = {
            {"inputFile", f.in.path()},
            {"outputFile", f.out.path()},
            {"encrypt",
             {{"userPassword", user_password},
              {"ownerPassword", owner},
              {"256bit", {{"print", perm_print(perms)}, {"extract", perm_extract(perms)}, {"modify", perm_modify(perms)}}}}},
        };
        auto job_file = MemoryFile::make("job.json", job.dump());
        if (!job_file) return std::unexpected(job_file.error());
        QpdfArgs args{{"--job-json-file=" + job_file->path()}};
        args.extra.push_back(std::move(*job_file));
        return args;
      });
  if (locked && !opens_with_password(*locked, user_password)) return std::unexpected(std::string(unverified_text));
  return locked;
}

std::expected<std::string, std::string> reprotect_with_qpdf(std::string_view pdf, std::string_view original,
                                                            const std::string& password, const QpdfSetup& setup) {
  if (password.empty()) return std::unexpected(std::string(enter_password_text));
  auto locked = single_file_run(pdf, setup, {password}, [&](const WorkFiles& f) -> std::expected<QpdfArgs, std::string> {
    auto source = MemoryFile::make("original.pdf", original);
    if (!source) return std::unexpected(source.error());
    // The original's key and encryption dictionary as they stand: both of
    // its passwords keep opening the file, and its permissions still bind.
    QpdfArgs args{{f.in.path(), "--copy-encryption=" + source->path(), "--encryption-file-password=" + password,
                   f.out.path()}};
    args.extra.push_back(std::move(*source));
    return args;
  });
  if (locked && !opens_with_password(*locked, password)) return std::unexpected(std::string(unverified_text));
  return locked;
}

std::expected<std::string, std::string> optimize_with_qpdf(std::string_view pdf, const QpdfSetup& setup) {
  return single_file_run(pdf, setup, {}, [&](const WorkFiles& f) -> std::expected<QpdfArgs, std::string> {
    return QpdfArgs{
        {"--object-streams=generate", "--recompress-flate", "--compression-level=9", f.in.path(), f.out.path()}};
  });
}

std::expected<bool, std::string> is_encrypted_with_qpdf(std::string_view pdf, const QpdfSetup& setup) {
  auto in = MemoryFile::make("in.pdf", pdf);
  if (!in) return std::unexpected(in.error());
  // qpdf answers with a success code only for an encrypted file; any other
  // outcome, a qpdf that can't run included, means "not encrypted".
  return run_qpdf({"--is-encrypted", in->path()}, {}, setup, {&*in}).has_value();
}

std::expected<void, std::string> check_password_with_qpdf(std::string_view pdf, const std::string& password,
                                                          const QpdfSetup& setup) {
  const auto refused = std::unexpected(std::string(not_original_password_text));
  auto in = MemoryFile::make("in.pdf", pdf);
  if (!in) return refused;
  // Only the password is tested: a check of the contents would fail on any
  // undecodable stream, whatever the password. qpdf answers 3 when the
  // given password opens the file, 0 when it still needs one.
  auto outcome =
      run_qpdf_outcome({"--password=" + password, "--requires-password", in->path()}, {password}, setup, {&*in});
  if (!outcome || outcome->exit_code != 3) return refused;
  return {};
}

Reply cmd_unlock_pdf(const Call& call) { return unlock_command(call); }
Reply cmd_decrypt_source(const Call& call) { return unlock_command(call); }

Reply cmd_protect_pdf(const Call& call) {
  auto perms_text = call.header("x-perms");
  if (!perms_text) return Reply::error(perms_text.error());
  // Without the header every permission is granted; a header that says
  // something unreadable grants nothing.
  const bool sent = std::any_of(call.request.headers.begin(), call.request.headers.end(),
                                [](const Header& h) { return text::ascii_iequal(h.name, "x-perms"); });
  Perms perms;
  if (sent) {
    auto parsed = parse_perms(*perms_text);
    if (!parsed) return Reply::error(std::string(bad_perms_text));
    perms = *parsed;
  }
  auto body = call.raw_body();
  if (!body) return Reply::error(body.error());
  auto user = call.header("x-user-pw");
  if (!user) return Reply::error(user.error());
  auto owner = call.header("x-owner-pw");
  if (!owner) return Reply::error(owner.error());
  return reply_of(pdf::rewrite_keeping_pages(
      *body, [&] { return protect_with_qpdf(*body, *user, *owner, perms, default_qpdf_setup()); },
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
  auto body = call.raw_body();
  if (!body) return Reply::error(body.error());
  return reply_of(pdf::rewrite_keeping_pages(
      *body, [&] { return reprotect_with_qpdf(*body, *source, *password, setup); }, {},
      *password));
}

Reply cmd_optimize_pdf(const Call& call) {
  auto body = call.raw_body();
  if (!body) return Reply::error(body.error());
  return reply_of(pdf::rewrite_keeping_pages(
      *body, [&] { return optimize_with_qpdf(*body, default_qpdf_setup()); }));
}

}  // namespace vno
