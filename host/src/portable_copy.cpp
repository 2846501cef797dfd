/*
 * Builds a portable copy of the running program in a folder on a chosen drive, and hands the
 * page's stored settings over to that copy. A command parses the options, takes a process-wide
 * lock and runs the copy, which lists every source and destination, checks the space, writes the
 * files one by one with progress events, and writes the portable marker last. The page's local
 * storage travels as a file in the new Data folder; the portable copy later reads it with one
 * command and deletes it with another, so the text stays on disk until the second is called.
 */
#include "portable_copy.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <mutex>

#include "app.hpp"
#include "asset_table.hpp"
#include "platform/env.hpp"
#include "platform/file_io.hpp"
#include "text.hpp"
#include "portable.hpp"
#include "portable_update.hpp"
#include "startup.hpp"

namespace vno {

namespace {

using platform::os_error_text;
using ordered = nlohmann::ordered_json;

constexpr std::uint64_t kMiB = 1024 * 1024;
// Added to the sum of the file sizes in the space check, for what that sum leaves out, such as
// folders, the marker and the local storage file.
constexpr std::uint64_t kSpaceMargin = 8 * kMiB;

std::string display(const fs::path& p) { return platform::lossy_utf8(p.string()); }

// Follows links, as the open() in copy_one does, so a linked source counts with the size of the
// file it leads to.
std::optional<std::uint64_t> size_of(const fs::path& p) {
  struct stat st {};
  if (::stat(p.c_str(), &st) != 0) return std::nullopt;
  return static_cast<std::uint64_t>(st.st_size);
}

// Compares the text after the last dot without regard to case: "a.b.PNG" passes, "png" with no dot
// doesn't.
bool png_name(const std::string& name) {
  auto dot = name.rfind('.');
  if (dot == std::string::npos) return false;
  std::string ext = name.substr(dot + 1);
  // The unsigned char parameter matters: tolower() is undefined for the negative values a plain
  // char can hold.
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
  return ext == "png";
}

// An external program the installation doesn't carry beside itself (a
// distribution's qpdf) is taken from the system's PATH, so the copy carries
// its own.
std::optional<fs::path> on_path(const std::string& name) {
  std::string path = platform::env("PATH").value_or("/usr/local/bin:/usr/bin:/bin");
  std::size_t start = 0;
  // With <= an empty PATH still makes one round, in which its single empty entry is skipped, and
  // the loop then ends because start is past the end.
  while (start <= path.size()) {
    auto end = path.find(':', start);
    if (end == std::string::npos) end = path.size();
    std::string dir = path.substr(start, end - start);
    start = end + 1;
    // An empty or relative entry means a place under the working folder, so a program found there
    // would depend on where the app was started.
    if (dir.empty() || dir.front() != '/') continue;
    fs::path candidate = fs::path(dir) / name;
    if (platform::is_file(candidate) && ::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return std::nullopt;
}

struct Pair {
  fs::path source;
  fs::path dest;
};

// Copies one file in pieces of up to 1 MiB, adding each piece to the shared progress, so `done`
// runs on across the whole list. The destination's folder must exist already. On an error the
// partly written file stays where it is.
std::expected<void, std::string> copy_one(const Pair& pair, CopyProgress& progress,
                                          const std::function<void(const CopyProgress&)>& report) {
  const std::string name = display(pair.source.filename());
  auto failed = [&](int err) { return std::unexpected("Couldn't copy " + name + ": " + os_error_text(err)); };
  platform::UniqueFd in(::open(pair.source.c_str(), O_RDONLY | O_CLOEXEC));
  if (!in) return failed(errno);
  struct stat st {};
  mode_t mode = 0644;
  // Keeps the source's permission bits but always lets the owner read and write: 0555 becomes
  // 0755. Without the write bit a later copy onto the same file couldn't open it. Set-id and
  // sticky bits are dropped by the mask.
  if (::fstat(in.get(), &st) == 0) mode = (st.st_mode & 0777) | 0600;
  // The mode given here is cut by the umask and ignored for a file that already exists, hence the
  // fchmod below.
  platform::UniqueFd out(::open(pair.dest.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode));
  if (!out) return failed(errno);
  // A replaced file keeps what it had; the new content needs the source's
  // permissions (the executable must stay executable). Drives without
  // permissions refuse this, which is fine.
  (void)::fchmod(out.get(), mode);
  std::vector<char> buffer(kMiB, 0);
  for (;;) {
    ssize_t n = ::read(in.get(), buffer.data(), buffer.size());
    if (n < 0) {
      // A signal came before any byte was read; nothing is lost by reading again.
      if (errno == EINTR) continue;
      return failed(errno);
    }
    if (n == 0) break;
    if (int err = platform::write_all(out.get(), std::string_view(buffer.data(), static_cast<std::size_t>(n))))
      return failed(err);
    progress.done += static_cast<std::uint64_t>(n);
    if (report) report(progress);
  }
  // Waits until the content has reached the drive, so a write error that shows up late still fails
  // the copy. It also matters for a drive that may be pulled out soon after the dialog reports
  // success.
  if (::fsync(out.get()) != 0) return failed(errno);
  // Closing can report a write error of its own, which a destructor would have to swallow.
  if (int err = out.close_checked()) return failed(err);
  return {};
}

// Replaces the whole file and syncs it as copy_one does. The error is the bare system reason; a
// caller that wants to name the file adds that itself.
std::expected<void, std::string> write_text(const fs::path& path, std::string_view text) {
  platform::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  if (!fd) return std::unexpected(os_error_text(errno));
  if (int err = platform::write_all(fd.get(), text)) return std::unexpected(os_error_text(err));
  if (::fsync(fd.get()) != 0) return std::unexpected(os_error_text(errno));
  if (int err = fd.close_checked()) return std::unexpected(os_error_text(err));
  return {};
}

// One copy at a time: the page can leave the dialog and start another while
// the first is still writing.
std::mutex& copy_mutex() {
  static std::mutex m;
  return m;
}

}  // namespace

const std::string_view kPortableMarkerText =
    "This file makes Vornelo PDF portable: its settings and signatures live in the Data folder next to it.\r\n";

// Turns the page's record into options, stopping at the first bad field: target, then settings,
// signatures and local_storage. The first three are required; unknown keys are ignored.
std::expected<CopyOptions, std::string> copy_options_from_json(const json& value) {
  if (!value.is_object()) return std::unexpected("invalid type: " + json_value_text(value) + ", expected struct CopyOptions");
  CopyOptions out;
  // Null means the key is absent; a key holding JSON null gives a pointer to that null, which the
  // type checks then refuse.
  auto need = [&](const char* key) -> const json* {
    auto it = value.find(key);
    return it == value.end() ? nullptr : &*it;
  };
  const json* target = need("target");
  if (!target) return std::unexpected("missing field `target`");
  if (!target->is_string()) return std::unexpected("invalid type: " + json_value_text(*target) + ", expected a string");
  out.target = target->get<std::string>();
  // Each key is paired with the address of the member it fills, so both flags share the same
  // checks.
  for (auto [key, slot] : {std::pair{"settings", &out.settings}, std::pair{"signatures", &out.signatures}}) {
    const json* v = need(key);
    if (!v) return std::unexpected(std::string("missing field `") + key + "`");
    if (!v->is_boolean()) return std::unexpected("invalid type: " + json_value_text(*v) + ", expected a boolean");
    *slot = v->get<bool>();
  }
  // Absent and null both leave the option empty, which is not the same as an empty string: that
  // one is still written out as an empty file.
  if (const json* ls = need("local_storage"); ls && !ls->is_null()) {
    if (!ls->is_string()) return std::unexpected("invalid type: " + json_value_text(*ls) + ", expected a string");
    out.local_storage = ls->get<std::string>();
  }
  return out;
}

// Lists the files the configuration's `bundle` says belong beside the executable, sorted by name.
// A document that doesn't parse or has another shape gives an empty list, and entries that aren't
// strings are skipped.
std::vector<std::string> program_file_names(std::string_view config_document) {
  std::vector<std::string> names;
  // With exceptions turned off a syntax error yields a discarded value, tested on the next line.
  json doc = json::parse(config_document, nullptr, false);
  if (doc.is_discarded() || !doc.is_object()) return names;
  auto bundle = doc.find("bundle");
  if (bundle == doc.end() || !bundle->is_object()) return names;
  if (auto bins = bundle->find("externalBin"); bins != bundle->end() && bins->is_array()) {
    for (const auto& b : *bins) {
      if (!b.is_string()) continue;
      const std::string& text = b.get_ref<const std::string&>();
      // Only the last path component counts: "binaries/qpdf" gives "qpdf". A text that ends in a
      // separator leaves nothing and is skipped.
      auto cut = text.find_last_of("/\\");
      std::string last = cut == std::string::npos ? text : text.substr(cut + 1);
      if (last.empty()) continue;
      names.push_back(last);
    }
  }
  if (auto res = bundle->find("resources"); res != bundle->end()) {
    // Resources may be a list of paths or an object; from an object the values are taken and the
    // keys ignored. Unlike the programs above they keep their folders, so "licenses/a.txt" stays a
    // relative path.
    if (res->is_array()) {
      for (const auto& r : *res)
        if (r.is_string()) names.push_back(r.get<std::string>());
    } else if (res->is_object()) {
      for (const auto& [key, r] : res->items())
        if (r.is_string()) names.push_back(r.get<std::string>());
    }
  }
  std::sort(names.begin(), names.end());
  return names;
}

// Counts in units of 1048576 bytes and rounds to the nearest whole one. Under the default rounding
// mode halves go to the even number: 1572864 bytes (1.5) and 2621440 bytes (2.5) both read "2 MB".
std::string megabytes_text(std::uint64_t bytes) {
  double mb = static_cast<double>(bytes) / static_cast<double>(kMiB);
  return std::to_string(static_cast<long long>(std::nearbyint(mb))) + " MB";
}

// Does the whole copy from the inputs in `env`, and returns the new folder or a message for the
// user. Up to the space check nothing is written to the target, so a missing program file or a
// full drive leaves it untouched. A failure after that leaves the files copied so far; running
// again overwrites them.
std::expected<fs::path, std::string> copy_portable(const CopyOptions& options, const CopyEnv& env) {
  // 1.-2. Where the copy goes.
  const std::string target_text = text::trim_unicode(options.target);
  const fs::path target(target_text);
  if (target_text.empty() || !platform::is_folder(target))
    return std::unexpected(platform::lossy_utf8(target_text) + " isn't available.");
  const fs::path dest = target / kCopyFolderName;

  // 3. Never onto the copy that is running: the same folder by identity, so
  // links, relative parts and case-blind drives all compare equal.
  if (env.app_folder) {
    std::error_code ec;
    // An error here, as when the destination doesn't exist yet, isn't a match: a folder that isn't
    // there can't be the running copy.
    if (fs::equivalent(*env.app_folder, dest, ec) && !ec)
      return std::unexpected("That's the copy you're running right now. Pick another drive or folder.");
  }
  // 4.
  if (!env.running_exe) return std::unexpected("Couldn't find the running app.");
  if (!env.app_folder) return std::unexpected("Couldn't find the app folder.");

  // 5.-7. The program's own files.
  std::vector<Pair> list;
  // The executable gets the fixed name whatever the running one is called.
  list.push_back({*env.running_exe, dest / kAppExeName});
  for (std::string_view module : {shell_module_name, notice_module_name}) {
    const fs::path source = *env.app_folder / module;
    // Of the two modules only the shell is required; a missing notice module is left out without a
    // word.
    if (platform::is_file(source)) {
      list.push_back({source, dest / module});
    } else if (module == shell_module_name) {
      return std::unexpected(std::string(module) +
                             " is missing from this installation, so the copy wouldn't run. Reinstall "
                             "Vornelo PDF and try again.");
    }
  }
  json doc = json::parse(env.config_document, nullptr, false);
  // The same names as program_file_names takes from externalBin, kept apart because only these may
  // come from the PATH. A missing resource must not be replaced by some program of the same name.
  std::vector<std::string> external;
  if (!doc.is_discarded() && doc.is_object() && doc.contains("bundle") && doc["bundle"].is_object() &&
      doc["bundle"].contains("externalBin") && doc["bundle"]["externalBin"].is_array())
    for (const auto& b : doc["bundle"]["externalBin"])
      if (b.is_string()) external.push_back(fs::path(b.get<std::string>()).filename().string());
  for (const auto& name : program_file_names(env.config_document)) {
    fs::path source = *env.app_folder / name;
    // The file beside the app wins; the PATH is searched only when it is absent. If that finds
    // nothing, `source` still names the absent file and the check below decides.
    if (!platform::is_file(source) && std::find(external.begin(), external.end(), name) != external.end())
      if (auto found = on_path(name)) source = *found;
    if (platform::is_file(source)) {
      list.push_back({source, dest / name});
    } else if (name.starts_with("licenses")) {
      continue;  // the program runs without its licence texts
    } else {
      return std::unexpected(name +
                             " is missing from this installation, so the copy wouldn't run. Reinstall "
                             "Vornelo PDF and try again.");
    }
  }

  // 8.-10. The user's data.
  auto data = env.data_dir ? env.data_dir() : std::expected<fs::path, std::string>(std::unexpected("unknown path"));
  // This is checked even when neither settings nor signatures are wanted, so an unresolved data
  // folder stops the copy in every case.
  if (!data) return std::unexpected(data.error());
  const fs::path dest_data = dest / "Data";
  // A user who never changed a setting has no such file, and the copy then starts with the
  // defaults.
  if (options.settings && platform::is_file(*data / "prefs.json"))
    list.push_back({*data / "prefs.json", dest_data / "prefs.json"});
  if (options.signatures) {
    std::error_code ec;
    // Without a signatures folder the constructor sets `ec` and the loop doesn't run, so having no
    // signatures is no error.
    for (fs::directory_iterator it(*data / "signatures", ec), end; !ec && it != end; it.increment(ec)) {
      std::error_code fec;
      if (!it->is_regular_file(fec) || fec) continue;
      const std::string name = it->path().filename().string();
      if (png_name(name)) list.push_back({it->path(), dest_data / "signatures" / name});
    }
  }

  // 11.-12. Sizes and space, all before the first byte is written.
  CopyProgress progress;
  // A file whose size can't be read counts as 0 here.
  for (const auto& p : list) progress.total += size_of(p.source).value_or(0);
  if (env.disk_space) {
    // When the drive can't tell its free space the check is skipped, and a full drive then shows
    // up as a write error.
    if (auto space = env.disk_space(target)) {
      // Files of 40 MiB in all need 48 MiB free. Files the copy would replace aren't subtracted.
      const std::uint64_t needed = progress.total + kSpaceMargin;
      if (space->free < needed)
        return std::unexpected("Not enough space on " + platform::lossy_utf8(target_text) + ": the copy needs " +
                               megabytes_text(needed) + ", only " + megabytes_text(space->free) + " is free.");
    }
  }

  // 13.-14. The copy.
  if (env.progress) env.progress(progress);
  for (const auto& pair : list) {
    // Names in the list may hold folders of their own, so the parent is made for each file and not
    // once for `dest`.
    const fs::path parent = pair.dest.parent_path();
    if (int err = platform::make_dirs(parent, 0755))
      return std::unexpected("Couldn't create " + display(parent) + ": " + os_error_text(err));
    if (auto ok = copy_one(pair, progress, env.progress); !ok) return std::unexpected(ok.error());
  }

  // 15.-17. The data folder, the hand-over and the marker.
  if (int err = platform::make_dirs(dest_data, 0700))
    return std::unexpected("Couldn't create " + display(dest_data) + ": " + os_error_text(err));
  // The page's storage belongs to the settings: without that option it isn't written, even if the
  // page sent it.
  if (options.settings && options.local_storage)
    if (auto ok = write_text(dest_data / kLocalStorageImportName, *options.local_storage); !ok)
      return std::unexpected(ok.error());
  // Written last because this file is what makes is_portable() true: a first copy that breaks off
  // earlier has no marker and doesn't pass for a finished portable one.
  if (auto ok = write_text(dest / "portable", kPortableMarkerText); !ok)
    return std::unexpected("Couldn't write the portable marker: " + ok.error());
  return dest;
}

// The inputs for copying the program that is running now. The progress callback holds a reference
// to `app`, so the result must not outlive it.
CopyEnv running_copy_env(App& app) {
  CopyEnv env;
  env.running_exe = running_exe();
  env.app_folder = app_folder();
  // Called only once the program's files have been found, since resolving the data folder also
  // creates it when missing.
  env.data_dir = [] { return resolve_data_dir(); };
  env.config_document = std::string(stored_config_document());
  env.disk_space = platform::disk_space;
  env.progress = [&app](const CopyProgress& p) {
    json payload = json::object();
    payload["done"] = p.done;
    payload["total"] = p.total;
    app.emit("portable-copy-progress", payload);
  };
  return env;
}

// Reads the storage text a copy was given, or none when there is nothing to import. The file is
// left in place, so until clear_local_storage_import removes it the same text comes back on each
// call.
std::optional<std::string> take_local_storage_import(
    bool portable, const std::function<std::expected<fs::path, std::string>()>& data_dir) {
  if (!portable || !data_dir) return std::nullopt;
  auto dir = data_dir();
  if (!dir) return std::nullopt;
  const fs::path file = *dir / kLocalStorageImportName;
  auto text = platform::read_all(file);
  if (!text) return std::nullopt;
  if (!text::is_valid_utf8(*text)) {
    // No page could ever store it; left behind it would come back at every start.
    std::error_code ec;
    fs::remove(file, ec);
    return std::nullopt;
  }
  return *text;
}

// Ends the import by deleting the file. An installed program has nothing to clear and succeeds at
// once.
std::expected<void, std::string> clear_local_storage_import(
    bool portable, const std::function<std::expected<fs::path, std::string>()>& data_dir) {
  if (!portable || !data_dir) return {};
  auto dir = data_dir();
  if (!dir) return std::unexpected(dir.error());
  const fs::path file = *dir / kLocalStorageImportName;
  std::error_code ec;
  // A file that is already gone sets no error, so clearing twice succeeds.
  fs::remove(file, ec);
  if (ec) return std::unexpected("Couldn't remove " + display(file) + ": " + platform::os_error_text(ec.value()));
  return {};
}

Reply cmd_list_removable_drives(const Call&) {
  ordered out = ordered::array();
  for (const auto& d : platform::list_removable_drives()) {
    ordered item = ordered::object();
    item["root"] = d.root;
    item["label"] = d.label;
    item["free"] = d.free;
    item["total"] = d.total;
    out.push_back(std::move(item));
  }
  // Bytes in a label that aren't UTF-8 are replaced; the default handler would throw on them.
  return Reply{Reply::Kind::json, out.dump(-1, ' ', false, json::error_handler_t::replace)};
}

Reply cmd_make_portable_copy(const Call& call) {
  auto options = copy_options_from_json(call.record("options"));
  if (!options) return Reply::error("invalid args `options` for command `make_portable_copy`: " + options.error());
  // Doesn't wait for a running copy: a second request gets its error at once. The lock is held
  // until this function returns, so it spans the whole copy.
  std::unique_lock lock(copy_mutex(), std::try_to_lock);
  if (!lock.owns_lock()) return Reply::error("A portable copy is already being made. Wait until it's done.");
  auto dest = copy_portable(*options, running_copy_env(call.app));
  if (!dest) return Reply::error(dest.error());
  // The path is made valid UTF-8 for the page, so it is for showing and may differ from the real
  // name on disk.
  return Reply::value(display(*dest));
}

Reply cmd_take_local_storage_import(const Call&) {
  auto text = take_local_storage_import(is_portable(), [] { return resolve_data_dir(); });
  // Null tells the page there is nothing to import; an empty text is still a value.
  return text ? Reply::value(*text) : Reply::null();
}

Reply cmd_clear_local_storage_import(const Call&) {
  auto done = clear_local_storage_import(is_portable(), [] { return resolve_data_dir(); });
  return done ? Reply::null() : Reply::error(done.error());
}

}  // namespace vno
