/*
 * Reads, writes, lists and identifies files on disk for the page, and passes links and folders to
 * the desktop. The cmd_ functions at the end take arguments from a Call, run one of the functions
 * above them and turn its result or error text into a Reply. A save of a user's file first
 * resolves links, then checks write permission, and then either replaces the file whole or, when
 * it has several names, overwrites it in place behind a complete spare copy. No state is kept
 * between calls, so what is known about a file comes from asking the system again.
 */
#include "files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <memory>

#include <glib.h>
#include <sodium.h>

#include "platform/file_identity.hpp"
#include "platform/file_io.hpp"
#include "platform/folder_list.hpp"
#include "text.hpp"

namespace vno {

namespace fs = std::filesystem;

// The stage at which the replacement failed picks the wording of the error; the system's reason is
// part of each one.
std::expected<void, std::string> write_atomic(const fs::path& path, std::string_view bytes,
                                              const WriteOptions& options) {
  platform::AtomicWriteOptions atomic;
  atomic.new_file_mode = static_cast<mode_t>(options.new_file_mode);
  auto written = platform::atomic_replace(path, bytes, atomic);
  if (written) return {};
  const auto& e = written.error();
  switch (e.stage) {
    case platform::AtomicWriteError::Stage::folder:
      return std::unexpected(platform::os_error_text(e.err));
    case platform::AtomicWriteError::Stage::write:
      return std::unexpected("Couldn't write " + path.string() + ": " + platform::os_error_text(e.err));
    case platform::AtomicWriteError::Stage::rename:
      // A failed rename leaves the switch for the "Couldn't save" text below, which also gives the
      // function a return after the switch.
      break;
  }
  return std::unexpected("Couldn't save " + path.string() + ": " + platform::os_error_text(e.err));
}

// Follows the chain one link at a time with lstat, which looks at the link itself, so that the
// later rename replaces the file at the end and not the link. Errors name the path the caller
// gave, not the link where the walk stopped.
std::expected<fs::path, std::string> save_target(const fs::path& path) {
  // The kernel's own limit on links followed in one lookup.
  constexpr int max_links = 40;
  fs::path at = path;
  for (int i = 0; i < max_links; ++i) {
    struct stat st {};
    // Any lstat failure ends the walk here without an error; if the place can't be used, the write
    // that follows reports the reason.
    if (::lstat(at.c_str(), &st) != 0) return at;  // a new file, or a link to one not made yet
    if (!S_ISLNK(st.st_mode)) return at;
    std::error_code ec;
    fs::path next = fs::read_symlink(at, ec);
    if (ec) return std::unexpected("Couldn't save " + path.string() + ": " + platform::os_error_text(ec.value()));
    // A relative link counts from the folder that holds it: /a/link pointing to docs/x.pdf gives
    // /a/docs/x.pdf, whatever the working directory is.
    at = next.is_absolute() ? next : at.parent_path() / next;
  }
  // Links that point at each other never reach a file, so the bounded loop ends here with the
  // error the kernel uses for too many links.
  return std::unexpected("Couldn't save " + path.string() + ": " + platform::os_error_text(ELOOP));
}

// Resolving comes first, because the permission bits and the number of names must be those of the
// real file and not of a link to it.
std::expected<void, std::string> write_user_file(const fs::path& path, std::string_view bytes) {
  auto target = save_target(path);
  if (!target) return std::unexpected(target.error());
  // Zeroed, so that when stat fails for a new file st_nlink is 0 and the atomic write is chosen.
  struct stat st {};
  // Two tests are needed: access succeeds for root even on a file with mode 0444, which the bits
  // catch, while access catches a file that only someone else may write.
  if (::stat(target->c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
    // The folder may allow the rename that replaces it, but the file's own
    // bits say nobody should write it; the owner (even root) must lift that.
    if ((st.st_mode & 0222) == 0 || ::access(target->c_str(), W_OK) != 0)
      return std::unexpected(path.filename().string() +
                             " is read-only, so it was not changed. Save a copy under another name, or make the file writable first.");
  }
  // Replacing one name of a file with several would split it: the other
  // names would keep the old bytes while the user believes there is one file.
  if (st.st_nlink > 1 && S_ISREG(st.st_mode)) return write_linked_in_place(*target, bytes);
  return write_atomic(*target, bytes);
}

// Each write names its offset, so the descriptor's own position plays no part. A short write
// continues where it stopped: if 4 of 10 bytes go in, the next call writes 6 bytes at offset 4.
int write_from_start(int fd, std::string_view bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::pwrite(fd, bytes.data() + done, bytes.size() - done, static_cast<off_t>(done));
    if (n < 0) {
      // A signal arrived before anything was written; the same piece is tried again.
      if (errno == EINTR) continue;
      return errno;
    }
    done += static_cast<std::size_t>(n);
  }
  // Cutting comes last and removes the old tail: 60 bytes written over a file of 100 would
  // otherwise leave 40 old ones behind. With no bytes to write, the loop is skipped and this
  // empties the file.
  return ::ftruncate(fd, static_cast<off_t>(bytes.size())) == 0 ? 0 : errno;
}

std::expected<void, std::string> write_linked_in_place(const fs::path& target, std::string_view bytes,
                                                       InPlaceWriter writer) {
  auto failed = [&](int err) {
    return std::unexpected("Couldn't write " + target.string() + ": " + platform::os_error_text(err));
  };
  // The target must already exist; its mode is needed for the copy, and a failure here leaves
  // nothing to tidy up.
  struct stat st {};
  if (::stat(target.c_str(), &st) != 0) return failed(errno);

  // The copy first: should the in-place write stop half way (a full disk, a
  // power cut), the whole saved document is still on the disk.
  auto written = platform::write_sibling(target, bytes, ".vno-copy", st.st_mode & 0666);
  // Without a complete copy the target is not opened at all, so its old content stands.
  if (!written) return failed(written.error());
  const fs::path copy = *written;
  // The folder is flushed before the target is touched, so that the copy's name, and not just its
  // bytes, is on the disk by then.
  platform::sync_folder(copy.parent_path());

  // Used from the moment the writer may have changed the target: the copy is then perhaps the one
  // complete version, so it stays and the message tells where it is.
  auto kept = [&](int e) {
    return std::unexpected("Couldn't save " + target.string() + ": " + platform::os_error_text(e) +
                           ". The saved document is complete in " + copy.string() + ".");
  };
  // There is no O_TRUNC, so opening changes nothing and a failure can still drop the copy.
  // O_NOFOLLOW makes the open fail if the last part of the path is a link, since links were to be
  // resolved before this call.
  platform::UniqueFd in(::open(target.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC));
  if (!in) {
    // Nothing of the file was touched: the copy has no use.
    int e = errno;
    ::unlink(copy.c_str());
    // The errno was saved above because unlink may overwrite it.
    return failed(e);
  }
  // Writing, flushing and closing must each succeed before the copy is removed, as a full disk or
  // a network drive may report its error only at the flush or the close.
  if (int e = writer(in.get(), bytes)) return kept(e);
  if (::fsync(in.get()) != 0) return kept(errno);
  if (int e = in.close_checked()) return kept(e);
  ::unlink(copy.c_str());
  // Flushes the removal too, so that a finished save doesn't leave the copy's name behind after a
  // power cut.
  platform::sync_folder(copy.parent_path());
  return {};
}

std::optional<FileState> file_state(const fs::path& path) {
  // A NUL inside the path would end it early for stat, which would then describe a different file.
  if (path.empty() || platform::has_nul(path)) return std::nullopt;
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  FileState state;
  state.device = static_cast<unsigned long long>(st.st_dev);
  state.inode = static_cast<unsigned long long>(st.st_ino);
  state.size = static_cast<unsigned long long>(st.st_size);
  state.mtime_sec = static_cast<long long>(st.st_mtim.tv_sec);
  state.mtime_nsec = static_cast<long long>(st.st_mtim.tv_nsec);
  state.links = static_cast<unsigned long long>(st.st_nlink);
  return state;
}

// The file is hashed in pieces of 65536 bytes, so its size doesn't affect the memory used. The
// error is an errno, which the caller turns into text.
std::expected<std::string, int> file_digest(const fs::path& path) {
  if (platform::has_nul(path)) return std::unexpected(EINVAL);
  // sodium_init gives 1 when it has already run, so only a negative result is a failure; it sets
  // no errno of its own to pass on, hence EIO.
  if (sodium_init() < 0) return std::unexpected(EIO);
  platform::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return std::unexpected(errno);
  crypto_hash_sha256_state state;
  crypto_hash_sha256_init(&state);
  std::string buffer(1 << 16, '\0');
  while (true) {
    ssize_t n = ::read(fd.get(), buffer.data(), buffer.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(errno);
    }
    // Zero bytes read means the end of the file; an empty file gets here at once and yields the
    // digest of no bytes.
    if (n == 0) break;
    crypto_hash_sha256_update(&state, reinterpret_cast<const unsigned char*>(buffer.data()), static_cast<unsigned long long>(n));
  }
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256_final(&state, digest);
  // The digest is 32 raw bytes, which become 64 hex characters.
  return text::hex_lower(std::string_view(reinterpret_cast<const char*>(digest), sizeof digest));
}

namespace {

// Looks at what follows the last dot, in any case: "Report.PDF" passes, "a.pdf.zip" doesn't.
bool has_pdf_extension(std::string_view name) {
  auto dot = name.rfind('.');
  // ".pdf" alone is a hidden name without an extension.
  if (dot == std::string_view::npos || dot == 0) return false;
  auto ext = name.substr(dot + 1);
  if (ext.size() != 3) return false;
  // tolower is undefined for negative values, which a plain char holding a UTF-8 byte can have, so
  // each goes through unsigned char.
  return std::tolower(static_cast<unsigned char>(ext[0])) == 'p' &&
         std::tolower(static_cast<unsigned char>(ext[1])) == 'd' &&
         std::tolower(static_cast<unsigned char>(ext[2])) == 'f';
}

// GLib lowers letters beyond ASCII as well and needs valid UTF-8, which collect_pdfs has checked
// for the paths that reach this. The result is GLib's memory, so it is copied and then freed with
// g_free.
std::string lower_key(const std::string& text) {
  gchar* lower = g_utf8_strdown(text.data(), static_cast<gssize>(text.size()));
  std::string out(lower);
  g_free(lower);
  return out;
}

// Mail programs on Linux accept `attach=`, `attachment=` and similar
// parameters naming local files; a link from a document must never be able
// to mail the user's files away, so every such parameter is dropped.
std::string strip_mail_attachments(const std::string& url) {
  auto query_at = url.find('?');
  if (query_at == std::string::npos) return url;
  auto fragment_at = url.find('#', query_at);
  std::string head = url.substr(0, query_at);
  std::string query = url.substr(query_at + 1, fragment_at == std::string::npos
                                                   ? std::string::npos
                                                   : fragment_at - query_at - 1);
  std::string tail = fragment_at == std::string::npos ? std::string() : url.substr(fragment_at);
  std::string kept;
  size_t start = 0;
  // The bound includes the end, so a query ending in "&" gives one last empty parameter, which is
  // dropped. "subject=Hi&attach=/x" comes out as "subject=Hi".
  while (start <= query.size()) {
    size_t amp = query.find('&', start);
    std::string param = query.substr(start, amp == std::string::npos ? std::string::npos : amp - start);
    std::string name = param.substr(0, param.find('='));
    // The name is decoded, trimmed and lowered only for the comparison, so "%41ttach" is caught
    // too; a parameter that stays is copied as it was written.
    std::string key = text::ascii_lower(text::trim_unicode(text::percent_decode_loose(name)));
    if (!param.empty() && !key.starts_with("attach")) {
      if (!kept.empty()) kept += '&';
      kept += param;
    }
    if (amp == std::string::npos) break;
    start = amp + 1;
  }
  // When nothing is left the "?" goes as well, and a fragment is put back in either case.
  return kept.empty() ? head + tail : head + "?" + kept + tail;
}

}  // namespace

std::expected<void, std::string> collect_pdfs(const fs::path& folder, bool recursive, int depth,
                                              std::vector<std::string>& out) {
  auto listing = platform::list_folder(folder);
  if (!listing)
    return std::unexpected("Couldn't read " + platform::lossy_utf8(folder.native()) + ": " + platform::os_error_text(listing.error()));
  // Subfolders wait until the folder's own files are in the list, so those come first in the
  // output.
  std::vector<fs::path> subfolders;
  for (const auto& entry : *listing) {
    const std::string& name = entry.name;
    fs::path full = folder / fs::path(name);
    if (entry.kind != platform::EntryKind::folder) {
      // A name that isn't UTF-8 can't reach the page intact: a replaced
      // byte would name another file, or none. It is left out.
      if (has_pdf_extension(name) && text::is_valid_utf8(full.native())) out.push_back(full.native());
    } else if (recursive && depth < 8) {
      // The top folder has depth 0, so a folder at depth 7 still queues its subfolders and one at
      // depth 8 doesn't. The limit also ends a walk that would go round in a loop.
      subfolders.push_back(std::move(full));
    }
  }
  for (const auto& sub : subfolders) {
    // An unreadable subfolder is passed over; what was found stays.
    (void)collect_pdfs(sub, recursive, depth + 1, out);
  }
  return {};
}

std::expected<std::vector<std::string>, std::string> list_pdfs_in_dir(const std::string& path,
                                                                      bool recursive) {
  std::vector<std::string> found;
  // Only a failure to read the top folder arrives here.
  if (auto walked = collect_pdfs(fs::path(path), recursive, 0, found); !walked) {
    return std::unexpected(walked.error());
  }
  std::vector<std::pair<std::string, std::string>> keyed;
  keyed.reserve(found.size());
  // The key is made before p is emptied whichever argument is evaluated first, because std::move
  // is just a cast and the string moves inside emplace_back.
  for (auto& p : found) keyed.emplace_back(lower_key(p), std::move(p));
  // Paths that differ only in case have equal keys, and the stable sort keeps them in the order
  // found.
  std::stable_sort(keyed.begin(), keyed.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<std::string> sorted;
  sorted.reserve(keyed.size());
  for (auto& [key, p] : keyed) sorted.push_back(std::move(p));
  return sorted;
}

// The scheme is matched on a lowered copy, so "MAILTO:" works, but the opener gets the trimmed
// original because the rest of a link can depend on case. Web links pass otherwise unchanged; mail
// links lose their attachment parameters first.
std::expected<void, std::string> open_url_with(const std::string& url, const platform::UriOpener& opener) {
  std::string trimmed = text::trim_unicode(url);
  std::string lower = text::ascii_lower(trimmed);
  bool web = lower.starts_with("https://") || lower.starts_with("http://");
  bool mail = lower.starts_with("mailto:");
  if (!web && !mail) return std::unexpected("Only web and email links can be opened.");
  return opener(mail ? strip_mail_attachments(trimmed) : trimmed);
}

// The folder test comes before the path is made into a URI, so a file or a missing path is never
// handed to the opener.
std::expected<void, std::string> open_folder_with(const std::string& path, const platform::UriOpener& opener) {
  if (path.empty() || !platform::is_folder(path)) return std::unexpected(path + " doesn't exist.");
  auto uri = platform::file_uri_for(path);
  if (!uri) return std::unexpected(uri.error());
  return opener(*uri);
}

// --- commands ---------------------------------------------------------------

std::string read_stall_text(const std::string& path) {
  return "Couldn't read " + path + ": it gave no data for " + std::to_string(read_stall_limit.count() / 1000) +
         " seconds. It may be on a drive or network share that stopped answering.";
}

Reply cmd_read_file(const Call& call) {
  std::string path = call.text("path");
  // A stalled read comes back as ETIMEDOUT, which gets its own text with the waiting time; other
  // errors carry the system's reason.
  auto bytes = platform::read_all_watched(path, read_stall_limit);
  if (!bytes && bytes.error() == ETIMEDOUT)
    return Reply::error(read_stall_text(path));
  if (!bytes) return Reply::error("Couldn't read " + path + ": " + platform::os_error_text(bytes.error()));
  return Reply::bytes(std::move(*bytes));
}

Reply cmd_write_file(const Call& call) {
  // The body is the file's raw bytes, so the path travels in a header.
  auto path = call.header("path");
  if (!path) return Reply::error(path.error());
  auto bytes = call.raw_body();
  if (!bytes) return Reply::error(bytes.error());
  auto written = write_user_file(fs::path(*path), *bytes);
  if (!written) return Reply::error(written.error());
  return Reply::null();
}

// Works in two steps: add takes in the bytes of each file, then a single place gives them their
// names. The result can hold both paths and an error, when some files were placed and the rest
// were not.
NewFilesResult write_new_files(const fs::path& folder, const std::vector<NewFile>& files) {
  platform::AtomicWriteOptions options;
  options.temp_suffix = ".vno-part";
  platform::NewFilesBatch batch(folder, options);
  NewFilesResult result;
  auto failed = [&](std::size_t index, const platform::AtomicWriteError& error) {
    return "Couldn't write " + (folder / files[index].name).string() + ": " + platform::os_error_text(error.err);
  };
  for (std::size_t i = 0; i < files.size(); ++i) {
    // The number goes before the last extension: "archive.tar.gz" splits into "archive.tar" and
    // ".gz", giving "archive.tar (k).gz".
    const fs::path name(files[i].name);
    // A file appearing under the name since the page chose it is kept: the
    // new one takes the first free "name (k).ext".
    auto name_for = platform::numbered_name(name.stem().string(), name.extension().string());
    if (auto added = batch.add(name_for, files[i].bytes); !added) {
      // What was written before stays, as if each had been named at once.
      (void)batch.place();
      result.error = failed(i, added.error());
      break;
    }
  }
  if (!result.error) {
    // The number of files placed so far is the index of the one to name: after two placed files
    // the message is about files[2].
    if (auto placed = batch.place(); !placed) result.error = failed(batch.placed().size(), placed.error());
  }
  result.placed = batch.placed();
  return result;
}

namespace {

// The names travel joined by "/", which no file name holds, and the sizes
// as decimal numbers joined by ",", in the order of the bytes in the body.
std::expected<std::vector<NewFile>, std::string> new_files_of(std::string_view names, std::string_view sizes,
                                                              std::string_view body) {
  std::vector<NewFile> files;
  std::size_t at = 0;
  // Each round takes one name, one size and the next slice of the body. Names "a.pdf/b.pdf" with
  // sizes "3,5" need a body of 8 bytes: the first file gets bytes 0 to 2, the second 3 to 7.
  while (true) {
    auto slash = names.find('/');
    auto comma = sizes.find(',');
    std::string_view name = names.substr(0, slash);
    std::string_view size = sizes.substr(0, comma);
    // With "/" already used as the separator, refusing these leaves names that stay directly
    // inside the folder.
    if (name.empty() || name == "." || name == ".." || name.find('\0') != std::string_view::npos)
      return std::unexpected("write_new_files: a file name is empty or not a plain name");
    std::size_t n = 0;
    auto [end, ec] = std::from_chars(size.data(), size.data() + size.size(), n);
    // The whole text must be a number, so "12x" fails as its end isn't reached. The size is
    // compared with the bytes left, not added to at, because at never passes the body's size while
    // a sum could overflow.
    if (size.empty() || ec != std::errc{} || end != size.data() + size.size() || n > body.size() - at)
      return std::unexpected("write_new_files: the sizes don't match the body");
    // The slice is a view into the body and copies nothing, so the body must outlive the list.
    files.push_back({std::string(name), body.substr(at, n)});
    at += n;
    // Both lists must end in the same round; one separator without the other means the counts
    // differ.
    if ((slash == std::string_view::npos) != (comma == std::string_view::npos))
      return std::unexpected("write_new_files: as many names as sizes are needed");
    if (slash == std::string_view::npos) break;
    names.remove_prefix(slash + 1);
    sizes.remove_prefix(comma + 1);
  }
  // Bytes left over mean the sizes were wrong, so nothing is written.
  if (at != body.size()) return std::unexpected("write_new_files: the sizes don't match the body");
  return files;
}

}  // namespace

Reply cmd_write_new_files(const Call& call) {
  auto folder = call.header("path");
  if (!folder) return Reply::error(folder.error());
  auto names = call.header("x-names");
  if (!names) return Reply::error(names.error());
  auto sizes = call.header("x-sizes");
  if (!sizes) return Reply::error(sizes.error());
  auto body = call.raw_body();
  if (!body) return Reply::error(body.error());
  auto files = new_files_of(*names, *sizes, *body);
  if (!files) return Reply::error(files.error());
  auto result = write_new_files(fs::path(*folder), *files);
  json placed = json::array();
  for (const fs::path& path : result.placed) placed.push_back(path.string());
  // A write that failed part way is still answered as a value, so the page learns which files
  // exist along with the reason; Reply::error is kept for a request that can't be used.
  return Reply::value({{"placed", placed}, {"error", result.error ? json(*result.error) : json(nullptr)}});
}

// Gives back the paths that are files, in their order, so the answer can be shorter than the
// question.
Reply cmd_existing_files(const Call& call) {
  json kept = json::array();
  for (const auto& p : call.texts("paths")) {
    if (!p.empty() && platform::is_file(p)) kept.push_back(p);
  }
  return Reply::value(kept);
}

Reply cmd_paths_exist(const Call& call) {
  // One answer for each path, in the same order, so the page can match them by position.
  json answers = json::array();
  for (const auto& p : call.texts("paths")) answers.push_back(platform::path_exists(p));
  return Reply::value(answers);
}

Reply cmd_file_identities(const Call& call) {
  json answers = json::array();
  for (const auto& p : call.texts("paths")) {
    auto id = platform::file_identity(p);
    // Null holds the place of a path without an identity, which keeps the answers in line with the
    // paths.
    answers.push_back(id ? json(platform::identity_text(*id)) : json(nullptr));
  }
  return Reply::value(answers);
}

Reply cmd_file_state(const Call& call) {
  const std::string path = call.text("path");
  auto state = file_state(path);
  if (!state) return Reply::null();
  json answer = {
      {"identity", platform::identity_text({state->device, state->inode})},
      {"size", state->size},
      // Text: nanoseconds since 1970 exceed what a JavaScript number holds exactly.
      {"modified", std::to_string(state->mtime_sec) + "." + std::to_string(state->mtime_nsec)},
      {"links", state->links},
  };
  // The digest needs a read of the whole file, so it is made only on request.
  if (call.flag("digest")) {
    auto digest = file_digest(path);
    if (!digest) return Reply::error("Couldn't read " + path + ": " + platform::os_error_text(digest.error()));
    answer["digest"] = *digest;
  }
  return Reply::value(answer);
}

Reply cmd_list_pdfs_in_dir(const Call& call) {
  auto listed = list_pdfs_in_dir(call.text("path"), call.flag("recursive"));
  if (!listed) return Reply::error(listed.error());
  return Reply::value(*listed);
}

Reply cmd_open_url(const Call& call) {
  auto opened = open_url_with(call.text("url"), platform::open_uri_with_default_app);
  if (!opened) return Reply::error(opened.error());
  return Reply::null();
}

Reply cmd_open_folder(const Call& call) {
  auto opened = open_folder_with(call.text("path"), platform::open_uri_with_default_app);
  if (!opened) return Reply::error(opened.error());
  return Reply::null();
}

}  // namespace vno
