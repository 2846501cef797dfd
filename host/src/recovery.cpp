/*
 * Stores recovery snapshots in two parts: a JSON document per id, and the binary blobs those
 * documents name in their "blobs" array, which several documents may share. The public methods
 * take one lock and create the folders if needed, and names are checked before they become part of
 * a path. Blobs are meant to arrive before the document that names them, so for a while a new blob
 * has no reference. Deleting a document therefore spares young blobs while it clears out those
 * that no remaining document names.
 */
#include "recovery.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <mutex>
#include <unordered_set>

#include "platform/file_io.hpp"
#include "platform/folder_list.hpp"
#include "text.hpp"
#include "portable.hpp"
#include "store_json.hpp"

namespace vno {

namespace fs = std::filesystem;
using ordered_json = nlohmann::ordered_json;

namespace {

// One lock over the whole store (see recovery_blob_grace).
std::mutex recovery_mutex;

constexpr std::string_view bad_name = "bad recovery name";

// Replaces the target in one step, so a reader finds the old content or the new, not half of it.
// File and folder modes admit the owner alone.
std::expected<void, std::string> write_recovery_file(const fs::path& target, std::string_view bytes) {
  platform::AtomicWriteOptions options;
  options.new_file_mode = 0600;
  options.folder_mode = 0700;
  // list_unlocked takes only names ending in ".json", so a name with this ending isn't read as a
  // document.
  options.temp_suffix = ".tmp";
  auto written = platform::atomic_replace(target, bytes, options);
  if (!written) return std::unexpected(platform::os_error_text(written.error().err));
  return {};
}

// Milliseconds since 1970, to compare with the store's clock: 5 s and 250000000 ns give 5250.
// Times before 1970 become 0, since a negative value would turn into a huge unsigned one.
std::uint64_t mtime_ms(const struct stat& st) {
  if (st.st_mtim.tv_sec < 0) return 0;
  return static_cast<std::uint64_t>(st.st_mtim.tv_sec) * 1000 +
         static_cast<std::uint64_t>(st.st_mtim.tv_nsec / 1000000);
}

}  // namespace

// With neither "/" nor "." allowed, a name can't leave its folder or be "..". The limit of 128
// leaves room for ".json" within the 255 bytes Linux file systems commonly allow.
bool is_recovery_name(std::string_view name) {
  return !name.empty() && name.size() <= 128 && std::all_of(name.begin(), name.end(), [](char c) {
           return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                  c == '_';
         });
}

// Parses with exceptions off, so malformed text comes back as a discarded value and names no
// blobs. Items that aren't strings are skipped.
std::vector<std::string> referenced_blobs(std::string_view doc_json) {
  std::vector<std::string> names;
  auto doc = nlohmann::json::parse(doc_json.begin(), doc_json.end(), nullptr, false);
  if (doc.is_discarded() || !doc.is_object()) return names;
  auto blobs = doc.find("blobs");
  if (blobs == doc.end() || !blobs->is_array()) return names;
  for (const auto& item : *blobs) {
    if (item.is_string()) names.push_back(item.get<std::string>());
  }
  return names;
}

RecoveryStore::RecoveryStore(fs::path data_dir, platform::Clock clock, std::chrono::milliseconds grace)
    : data_dir_(std::move(data_dir)), clock_(std::move(clock)), grace_(grace) {}

// Creating "blobs" creates "recovery" above it as well. Running this at the start of each
// operation means a first run, or a folder removed meanwhile, needs no special case later.
std::expected<fs::path, std::string> RecoveryStore::dirs() {
  fs::path dir = data_dir_ / "recovery";
  if (int err = platform::make_dirs(dir / "blobs", 0700)) return std::unexpected(platform::os_error_text(err));
  return dir;
}

// A document with the same id is replaced. The text is stored as given, without being parsed.
std::expected<void, std::string> RecoveryStore::put_doc(const std::string& id, std::string_view json) {
  std::lock_guard lock(recovery_mutex);
  auto dir = dirs();
  if (!dir) return std::unexpected(dir.error());
  if (!is_recovery_name(id)) return std::unexpected(std::string(bad_name));
  return write_recovery_file(*dir / (id + ".json"), json);
}

// The caller must hold recovery_mutex; it isn't recursive, so locking here again would deadlock.
std::expected<std::vector<RecoveryEntry>, std::string> RecoveryStore::list_unlocked(const fs::path& dir) {
  auto listing = platform::list_folder(dir);
  if (!listing) return std::unexpected(platform::os_error_text(listing.error()));
  std::vector<RecoveryEntry> entries;
  for (const auto& entry : *listing) {
    std::string_view name = entry.name;
    auto dot = name.rfind('.');
    // The last dot decides: "a.b.json" has the stem "a.b". A bare ".json" has no stem and is
    // skipped, as is the "blobs" folder, which has no dot.
    if (dot == std::string_view::npos || dot == 0 || name.substr(dot + 1) != "json") continue;
    std::string_view stem = name.substr(0, dot);
    // Stem and text both end up in a JSON reply, which must be UTF-8. A file that fails this or
    // can't be read is left out rather than failing the whole list.
    if (!text::is_valid_utf8(stem)) continue;
    auto text = platform::read_all(dir / std::string(name));
    if (!text || !text::is_valid_utf8(*text)) continue;
    entries.push_back({std::string(stem), std::move(*text)});
  }
  return entries;
}

// Joins the names from the listed documents, so a shared blob stays while one of them names it. A
// failed listing is passed on as an error, because an empty set would make every blob look unused.
std::expected<std::unordered_set<std::string>, std::string> RecoveryStore::named_unlocked(const fs::path& dir) {
  auto docs = list_unlocked(dir);
  if (!docs) return std::unexpected(docs.error());
  std::unordered_set<std::string> named;
  for (const auto& doc : *docs) {
    for (auto& blob : referenced_blobs(doc.json)) named.insert(std::move(blob));
  }
  return named;
}

std::expected<std::vector<RecoveryEntry>, std::string> RecoveryStore::list() {
  std::lock_guard lock(recovery_mutex);
  auto dir = dirs();
  if (!dir) return std::unexpected(dir.error());
  return list_unlocked(*dir);
}

std::expected<void, std::string> RecoveryStore::remove(const std::string& id) {
  std::lock_guard lock(recovery_mutex);
  auto dir = dirs();
  if (!dir) return std::unexpected(dir.error());
  if (!is_recovery_name(id)) return std::unexpected(std::string(bad_name));
  ::unlink((*dir / (id + ".json")).c_str());  // a missing or stuck file doesn't stop the pruning

  // Must come after the unlink above; otherwise the deleted document would still count and keep
  // its own blobs.
  auto names = named_unlocked(*dir);
  if (!names) return std::unexpected(names.error());
  const auto& named = *names;

  fs::path blobs = *dir / "blobs";
  auto listing = platform::list_folder(blobs);
  if (!listing) return std::unexpected(platform::os_error_text(listing.error()));
  const std::uint64_t now = clock_();
  const std::uint64_t grace = static_cast<std::uint64_t>(grace_.count());
  for (const auto& entry : *listing) {
    // Names from documents are valid UTF-8 while folder entries are raw bytes, so the entry is
    // converted before the lookup.
    if (named.contains(platform::lossy_utf8(entry.name))) continue;
    const fs::path blob = blobs / entry.name;
    struct stat st {};
    // With a grace of 60000, a blob changed at 100000 is kept at 150000 and goes from 160000 on.
    // Adding the grace to the file time, instead of subtracting the file time from now, avoids
    // unsigned wrap-around when the file time lies in the future.
    if (::lstat(blob.c_str(), &st) == 0 && mtime_ms(st) + grace > now) {
      continue;  // young enough to belong to a snapshot still being written
    }
    ::unlink(blob.c_str());
  }
  return {};
}

std::expected<void, std::string> RecoveryStore::put_blob(const std::string& hash,
                                                         const BodyValue& body) {
  std::lock_guard lock(recovery_mutex);
  auto dir = dirs();
  if (!dir) return std::unexpected(dir.error());
  if (!is_recovery_name(hash)) return std::unexpected(std::string(bad_name));
  fs::path file = *dir / "blobs" / hash;
  if (platform::is_file(file)) {
    // Already stored: re-sending it marks it as wanted again, so the grace
    // period also covers a blob a new snapshot is about to name.
    ::utimensat(AT_FDCWD, file.c_str(), nullptr, 0);
    return {};
  }
  // Looked at only now, so a blob that is already stored succeeds even if its body couldn't be
  // read.
  if (!body) return std::unexpected(body.error());
  return write_recovery_file(file, *body);
}

// Deletes the given blobs unless a document names them. Unlike remove, it applies no grace period,
// so even a blob stored a moment ago goes.
std::expected<void, std::string> RecoveryStore::drop_blobs(const std::vector<std::string>& hashes) {
  std::lock_guard lock(recovery_mutex);
  auto dir = dirs();
  if (!dir) return std::unexpected(dir.error());
  // Checks all the names before the first deletion, so one bad name leaves the store as it was.
  for (const auto& h : hashes) {
    if (!is_recovery_name(h)) return std::unexpected(std::string(bad_name));
  }
  auto named = named_unlocked(*dir);
  if (!named) return std::unexpected(named.error());
  for (const auto& h : hashes) {
    if (!named->contains(h)) ::unlink((*dir / "blobs" / h).c_str());
  }
  return {};
}

std::expected<std::string, std::string> RecoveryStore::get_blob(const std::string& hash) {
  std::lock_guard lock(recovery_mutex);
  auto dir = dirs();
  if (!dir) return std::unexpected(dir.error());
  if (!is_recovery_name(hash)) return std::unexpected(std::string(bad_name));
  auto bytes = platform::read_all(*dir / "blobs" / hash);
  if (!bytes) return std::unexpected("Recovery data is missing: " + platform::os_error_text(bytes.error()));
  // The explicit move hands the bytes over to the returned value without copying them.
  return std::move(*bytes);
}

// Answers in the order of the hashes, one for one. A malformed name is simply "not stored" here,
// not an error. Asking doesn't renew a blob's time; sending it again through put_blob does.
std::expected<std::vector<bool>, std::string> RecoveryStore::has_blobs(const std::vector<std::string>& hashes) {
  std::lock_guard lock(recovery_mutex);
  auto dir = dirs();
  if (!dir) return std::unexpected(dir.error());
  std::vector<bool> answers;
  answers.reserve(hashes.size());
  for (const auto& h : hashes) answers.push_back(is_recovery_name(h) && platform::is_file(*dir / "blobs" / h));
  return answers;
}

// --- commands ---------------------------------------------------------------

namespace {

// Built anew for each command, with the default grace period. Overlapping commands are kept apart
// by the file-level mutex, not by the store.
std::expected<RecoveryStore, std::string> process_store() {
  auto data = resolve_data_dir();
  if (!data) return std::unexpected(data.error());
  return RecoveryStore(*data, platform::system_clock());
}

Reply done(const std::expected<void, std::string>& result) {
  return result ? Reply::null() : Reply::error(result.error());
}

}  // namespace

Reply cmd_recovery_put_doc(const Call& call) {
  auto store = process_store();
  if (!store) return Reply::error(store.error());
  return done(store->put_doc(call.text("id"), call.text("json")));
}

Reply cmd_recovery_list(const Call& call) {
  auto store = process_store();
  if (!store) return Reply::error(store.error());
  auto entries = store->list();
  if (!entries) return Reply::error(entries.error());
  ordered_json out = ordered_json::array();
  for (const auto& e : *entries) {
    ordered_json o = ordered_json::object();
    o["id"] = e.id;
    // The document goes out as a string, not as nested JSON, so its text reaches the caller
    // exactly as it was saved.
    o["json"] = e.json;
    out.push_back(std::move(o));
  }
  return ordered_reply(out);
}

Reply cmd_recovery_delete(const Call& call) {
  auto store = process_store();
  if (!store) return Reply::error(store.error());
  return done(store->remove(call.text("id")));
}

Reply cmd_recovery_put_blob(const Call& call) {
  // Read before the store is opened, so a request without the header fails before anything is
  // touched.
  auto hash = call.header("x-hash");
  if (!hash) return Reply::error(hash.error());
  auto store = process_store();
  if (!store) return Reply::error(store.error());
  // The body is passed on with its possible error, leaving put_blob to decide whether it is needed
  // at all.
  return done(store->put_blob(*hash, call.raw_body()));
}

Reply cmd_recovery_get_blob(const Call& call) {
  auto store = process_store();
  if (!store) return Reply::error(store.error());
  auto bytes = store->get_blob(call.text("hash"));
  if (!bytes) return Reply::error(bytes.error());
  return Reply::bytes(std::move(*bytes));
}

Reply cmd_recovery_has_blobs(const Call& call) {
  auto store = process_store();
  if (!store) return Reply::error(store.error());
  auto answers = store->has_blobs(call.texts("hashes"));
  if (!answers) return Reply::error(answers.error());
  json out = json::array();
  // A vector of bool yields proxy objects; the plain bool makes sure a JSON boolean is added.
  for (bool b : *answers) out.push_back(b);
  return Reply::value(out);
}

Reply cmd_recovery_drop_blobs(const Call& call) {
  auto store = process_store();
  if (!store) return Reply::error(store.error());
  return done(store->drop_blobs(call.texts("hashes")));
}

}  // namespace vno
