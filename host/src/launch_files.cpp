/*
 * Turns command-line arguments into a list of existing PDF paths and holds such lists until the
 * page asks for them. The start-up list reaches the page either as a script that defines a frozen
 * array or through a command that empties the list. A later launch packs its folder, token and
 * arguments into one NUL-separated string, which is decoded and filtered by the same path rules.
 * Both holders guard their list with their own mutex, and taking moves the list out, so a path is
 * handed out once.
 */
#include "launch_files.hpp"

#include <utility>

#include <system_error>

#include "app.hpp"
#include "text.hpp"

namespace vno {

namespace {

bool has_pdf_extension(const fs::path& path) {
  const std::string name = path.filename().string();
  auto dot = name.rfind('.');
  // ".pdf" alone is a hidden file with no extension.
  if (dot == std::string::npos || dot == 0) return false;
  std::string_view ext(name.data() + dot + 1, name.size() - dot - 1);
  if (ext.size() != 3) return false;
  constexpr std::string_view pdf = "pdf";
  // Setting bit 0x20 folds ASCII capitals: 'P' (0x50) becomes 'p' (0x70). The three expected
  // letters all have that bit set, so only their two cases match.
  for (std::size_t i = 0; i < 3; ++i)
    if ((ext[i] | 0x20) != pdf[i]) return false;
  return true;
}

}  // namespace

bool is_pdf_file(const fs::path& path) {
  if (!has_pdf_extension(path)) return false;
  std::error_code ec;
  // Follows symlinks, and reports failure through ec instead of throwing. The file's contents are
  // not read.
  auto st = fs::status(path, ec);
  return !ec && fs::exists(st) && !fs::is_directory(st);
}

std::vector<std::string> collect_launch_files(std::span<const std::string> args,
                                              const std::optional<fs::path>& cwd) {
  std::vector<std::string> out;
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // A file whose name starts with a dash can still be given as ./-x.pdf.
    if (!arg.empty() && arg.front() == '-') continue;
    // A name that isn't UTF-8 can't reach the page intact; a garbled path
    // would open the wrong file or none.
    if (!text::is_valid_utf8(arg)) continue;
    fs::path path(arg);
    if (!path.is_absolute() && cwd && !cwd->empty()) path = *cwd / path;
    // Checked again because the joined folder may itself hold bytes that aren't UTF-8.
    if (!text::is_valid_utf8(path.native())) continue;
    if (is_pdf_file(path)) out.push_back(path.native());
  }
  return out;
}

LaunchFiles::LaunchFiles(std::vector<std::string> files) : files_(std::move(files)) {}

std::vector<std::string> LaunchFiles::take() {
  std::vector<std::string> out;
  std::function<void()> hook;
  {
    std::lock_guard lock(mutex_);
    out.swap(files_);
    hook.swap(taken_hook_);
  }
  // The mutex isn't recursive, so a hook that calls back into this object would deadlock if it ran
  // under the lock.
  if (hook) hook();
  return out;
}

std::vector<std::string> LaunchFiles::waiting() const {
  std::lock_guard lock(mutex_);
  return files_;
}

void LaunchFiles::when_taken(std::function<void()> hook) {
  std::lock_guard lock(mutex_);
  taken_hook_ = std::move(hook);
}

std::string launch_files_script(std::span<const std::string> files) {
  json list = json::array();
  for (const auto& f : files) list.push_back(f);
  const std::string literal = js_literal(list);
  return "(function () {\n"
         "  \"use strict\";\n"
         "  if (window.top !== window || location.protocol !== \"vno:\" || location.host !== \"localhost\") return;\n"
         "  const files = " + literal + ";\n"
         "  Object.defineProperty(window, \"__VNO_LAUNCH_FILES__\", { value: Object.freeze(files), enumerable: false });\n"
         "})();\n";
}

Reply cmd_get_launch_files(const Call& call) {
  auto files = call.app.state().get<LaunchFiles>();
  if (!files) return Reply::value(json::array());
  return Reply::value(files->take());
}

void LaterFiles::add(std::span<const std::string> paths) {
  std::lock_guard lock(mutex_);
  files_.insert(files_.end(), paths.begin(), paths.end());
}

std::vector<std::string> LaterFiles::take() {
  std::lock_guard lock(mutex_);
  return std::exchange(files_, {});
}

Reply cmd_take_later_files(const Call& call) {
  auto files = call.app.state().get<LaterFiles>();
  if (!files) return Reply::value(json::array());
  return Reply::value(files->take());
}

// Folder "/d", no token and arguments "vno", "a.pdf" give "/d", NUL, NUL, "vno", NUL, "a.pdf",
// NUL. The empty token keeps its place, as decoding goes by position; a NUL inside a field would
// shift the fields after it.
std::string encode_handover(std::string_view cwd, std::span<const std::string> args,
                            std::string_view activation_token) {
  std::string out(cwd);
  out.push_back('\0');
  out += activation_token;
  out.push_back('\0');
  for (const auto& a : args) {
    out += a;
    out.push_back('\0');
  }
  return out;
}

std::optional<Handover> decode_handover(std::string_view bytes) {
  // At least the working folder, the token and the program path, each ended by NUL.
  if (bytes.empty() || bytes.back() != '\0') return std::nullopt;
  Handover h;
  std::vector<std::string> fields;
  std::size_t start = 0;
  while (start < bytes.size()) {
    // Always finds a NUL, because the last byte was checked to be one.
    auto end = bytes.find('\0', start);
    fields.emplace_back(bytes.substr(start, end - start));
    start = end + 1;
  }
  if (fields.size() < 3) return std::nullopt;
  h.cwd = std::move(fields[0]);
  h.activation_token = std::move(fields[1]);
  // The program path stays at index 0, which collect_launch_files skips.
  h.args.assign(std::make_move_iterator(fields.begin() + 2), std::make_move_iterator(fields.end()));
  return h;
}

std::string launch_activation_token(
    const std::function<std::optional<std::string>(const char*)>& env) {
  for (const char* name : {"XDG_ACTIVATION_TOKEN", "DESKTOP_STARTUP_ID"}) {
    // A variable that is set but empty counts as missing, so the next name is tried.
    if (auto v = env(name); v && !v->empty()) return *v;
  }
  return {};
}

std::vector<std::string> handover_pdf_paths(const Handover& handover) {
  std::optional<fs::path> cwd;
  if (!handover.cwd.empty()) cwd = fs::path(handover.cwd);
  return collect_launch_files(handover.args, cwd);
}

}  // namespace vno
