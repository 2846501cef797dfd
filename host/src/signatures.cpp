/*
 * Keeps PNG images as digit-named files in one folder, with no index beside them: the file name
 * alone gives both the id and the creation value. The command handlers at the end check their
 * input, resolve the data folder, call the matching storage function and turn its result or error
 * text into a reply. Nothing is cached between calls, so each listing reads the folder afresh.
 */
#include "signatures.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <memory>

#include "platform/file_io.hpp"
#include "platform/folder_list.hpp"
#include "portable.hpp"
#include "store_json.hpp"

namespace vno {

namespace fs = std::filesystem;
using ordered_json = nlohmann::ordered_json;

namespace {

// Eight bytes with no NUL among them, so the view built from the literal covers them all.
constexpr std::string_view png_magic = "\x89PNG\r\n\x1a\n";

// Listing and deleting come through here too, so a first listing finds a new, empty folder instead
// of failing. Mode 0700 keeps other users out.
std::expected<fs::path, std::string> signatures_dir(const fs::path& data_dir) {
  fs::path dir = data_dir / "signatures";
  if (int err = platform::make_dirs(dir, 0700)) return std::unexpected(platform::os_error_text(err));
  return dir;
}

// An id may have 24 digits but 64 bits hold at most 20, so a longer value such as
// 999999999999999999999999 gives 0 and sorts last. Leading zeros are dropped: "007" gives 7.
std::uint64_t id_value(std::string_view digits) {
  std::uint64_t value = 0;
  auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (ec != std::errc() || ptr != digits.data() + digits.size()) return 0;  // past 64 bits
  return value;
}

// The id goes out as text and keeps every digit, even where `created` has become 0.
ordered_json info_json(const SignatureInfo& s) {
  ordered_json o = ordered_json::object();
  o["id"] = s.id;
  o["path"] = s.path;
  o["created"] = s.created;
  return o;
}

}  // namespace

// Digits alone leave no room for a slash or a dot, so a name built from an accepted id stays
// directly inside the signatures folder.
bool is_signature_id(std::string_view id) {
  return !id.empty() && id.size() <= 24 &&
         std::all_of(id.begin(), id.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::expected<SignatureInfo, std::string> save_signature(const fs::path& data_dir, std::string_view png,
                                                         const platform::Clock& clock) {
  if (png.size() < png_magic.size() || png.substr(0, png_magic.size()) != png_magic) {
    return std::unexpected("Not a PNG image");
  }
  auto dir = signatures_dir(data_dir);
  if (!dir) return std::unexpected(dir.error());

  // Choosing the id and creating its file are one step: the file is created
  // exclusively, and an id already taken (two saves in one millisecond, or
  // a clock set back) moves on to the next one.
  std::uint64_t id = clock();
  fs::path file;
  platform::UniqueFd fd;
  for (;;) {
    file = *dir / (std::to_string(id) + ".png");
    fd = platform::UniqueFd(::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (fd) break;
    if (errno != EEXIST) return std::unexpected("Couldn't save signature: " + platform::os_error_text(errno));
    // With 1000.png present and a clock reading of 1000, the next try is 1001.png, and 1001 is
    // also what the caller gets as `created`.
    ++id;
  }
  // Each step runs only if the one before succeeded, so `err` keeps the first failure. Closing is
  // checked as well, since a file system may report a write error only then.
  int err = platform::write_all(fd.get(), png);
  if (!err && ::fsync(fd.get()) != 0) err = errno;
  if (!err) err = fd.close_checked();
  if (err) {
    // A half-written image must not show up in the list.
    fd.reset();
    ::unlink(file.c_str());
    return std::unexpected("Couldn't save signature: " + platform::os_error_text(err));
  }
  // The path is text for the caller and may differ from the real one where that isn't valid UTF-8;
  // deletion goes by id and doesn't depend on it.
  return SignatureInfo{std::to_string(id), platform::lossy_utf8(file.native()), id};
}

std::expected<std::vector<SignatureInfo>, std::string> list_signatures(const fs::path& data_dir) {
  auto dir = signatures_dir(data_dir);
  if (!dir) return std::unexpected(dir.error());
  auto listing = platform::list_folder(*dir);
  if (!listing) return std::unexpected(platform::os_error_text(listing.error()));
  std::vector<SignatureInfo> found;
  for (const auto& entry : *listing) {
    std::string_view name = entry.name;
    if (!name.ends_with(".png")) continue;
    std::string_view stem = name.substr(0, name.size() - 4);
    // Selection goes by name: "12.png" stays, while "12a.png" and ".png", whose stem is empty, are
    // passed over.
    if (!is_signature_id(stem)) continue;
    fs::path full = *dir / std::string(name);
    found.push_back({std::string(stem), platform::lossy_utf8(full.native()), id_value(stem)});
  }
  // Newest first. Equal values, such as those of "7.png" and "007.png", keep the order of the
  // folder listing.
  std::stable_sort(found.begin(), found.end(),
                   [](const SignatureInfo& a, const SignatureInfo& b) { return a.created > b.created; });
  return found;
}

std::expected<void, std::string> delete_signature(const fs::path& data_dir, const std::string& id) {
  if (!is_signature_id(id)) return std::unexpected("Invalid signature id");
  auto dir = signatures_dir(data_dir);
  if (!dir) return std::unexpected(dir.error());
  fs::path file = *dir / (id + ".png");
  // Deleting the same id twice therefore succeeds both times.
  if (!platform::path_exists(file)) return {};  // already gone
  if (::unlink(file.c_str()) != 0) return std::unexpected(platform::os_error_text(errno));
  return {};
}

// --- commands ---------------------------------------------------------------

Reply cmd_list_signatures(const Call& call) {
  auto data = resolve_data_dir();
  if (!data) return Reply::error(data.error());
  auto list = list_signatures(*data);
  if (!list) return Reply::error(list.error());
  // Starting from an explicit array makes an empty folder answer [] and not null.
  ordered_json out = ordered_json::array();
  for (const auto& s : *list) out.push_back(info_json(s));
  return ordered_reply(out);
}

Reply cmd_save_signature(const Call& call) {
  auto raw = call.raw_body();
  if (!raw) return Reply::error(raw.error());
  // The PNG check comes before the data folder is touched.
  std::string_view body = *raw;
  if (body.size() < png_magic.size() || body.substr(0, png_magic.size()) != png_magic) {
    return Reply::error("Not a PNG image");
  }
  auto data = resolve_data_dir();
  if (!data) return Reply::error(data.error());
  auto saved = save_signature(*data, body, platform::system_clock());
  if (!saved) return Reply::error(saved.error());
  return ordered_reply(info_json(*saved));
}

Reply cmd_delete_signature(const Call& call) {
  std::string id = call.text("id");
  // Checked here as well as in delete_signature, so a bad id is refused before the signatures
  // folder could be created.
  if (!is_signature_id(id)) return Reply::error("Invalid signature id");
  auto data = resolve_data_dir();
  if (!data) return Reply::error(data.error());
  auto deleted = delete_signature(*data, id);
  if (!deleted) return Reply::error(deleted.error());
  return Reply::null();
}

}  // namespace vno
