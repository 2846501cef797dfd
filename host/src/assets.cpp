/*
 * Answers page requests from a sorted table of brotli-compressed files. serve_asset turns a
 * request path into a few candidate keys and takes the first that yields a body, from WarmAssets
 * if it holds one, else by decompressing the table's entry. WarmAssets runs one thread that
 * unpacks the index page and then the files it refers to; the thread and its callers share the
 * pending and ready sets under one mutex. Lookups are binary searches, so the table must be sorted
 * by path.
 */
#include "assets.hpp"

#include <brotli/decode.h>

#include <algorithm>
#include <array>
#include <cctype>

#include "dispatch.hpp"
#include "text.hpp"

namespace vno {

namespace {

std::optional<std::string> decompress(const PackedAsset& asset) {
  std::string out(asset.size, '\0');
  // In and out: the room in the buffer going in, the bytes written coming out. A stream longer
  // than the recorded size fails for lack of room, a shorter one is caught by the comparison
  // below.
  std::size_t decoded = out.size();
  auto result = BrotliDecoderDecompress(asset.brotli.size(),
                                        reinterpret_cast<const uint8_t*>(asset.brotli.data()), &decoded,
                                        reinterpret_cast<uint8_t*>(out.data()));
  // The table records each file's size, so a stream that decodes to anything
  // else is as broken as one that doesn't decode at all.
  if (result != BROTLI_DECODER_RESULT_SUCCESS || decoded != asset.size) return std::nullopt;
  return out;
}

// Percent-decoding that never fails: a "%" not followed by two hex digits
// stays as it is, and bytes that aren't UTF-8 become U+FFFD.
std::string decode_lossy(std::string_view in) { return text::to_valid_utf8(text::percent_decode_loose(in)); }

bool ends_with(std::string_view s, std::string_view suffix) { return s.ends_with(suffix); }

bool starts_with_nocase(std::string_view s, std::string_view prefix) {
  if (s.size() < prefix.size()) return false;
  // The casts matter: std::tolower is undefined for a negative char, which a byte above 0x7F can
  // be.
  for (std::size_t i = 0; i < prefix.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(s[i])) != std::tolower(static_cast<unsigned char>(prefix[i])))
      return false;
  return true;
}

std::optional<std::string_view> sniff(std::string_view b) {
  struct Signature {
    std::string_view magic;
    std::string_view type;
  };
  using namespace std::literals;
  // The sv suffix keeps the zero bytes inside a signature; a plain literal would end at the first
  // one.
  static constexpr std::array<Signature, 11> signatures = {{
      {"\0asm"sv, "application/wasm"sv},
      {"\x00\x01\x00\x00"sv, "application/font-sfnt"sv},
      {"OTTO"sv, "application/font-sfnt"sv},
      {"true"sv, "application/font-sfnt"sv},
      {"\x1F\x8B\x08"sv, "application/gzip"sv},
      {"\x89PNG\r\n\x1A\n"sv, "image/png"sv},
      {"\xFF\xD8\xFF"sv, "image/jpeg"sv},
      {"GIF8"sv, "image/gif"sv},
      {"%PDF-"sv, "application/pdf"sv},
      {"wOFF"sv, "font/woff"sv},
      {"wOF2"sv, "font/woff2"sv},
  }};
  for (const auto& s : signatures)
    if (b.starts_with(s.magic)) return s.type;
  // An HTML page: its first tag after any leading white space.
  std::size_t i = 0;
  while (i < b.size() && (b[i] == ' ' || b[i] == '\t' || b[i] == '\n' || b[i] == '\r' || b[i] == '\f')) ++i;
  std::string_view rest = b.substr(i);
  // The tag's name has to end there: "<header>" begins with "<head", but the next character is
  // "e", so it isn't taken for a page.
  for (std::string_view tag : {"<!doctype html"sv, "<html"sv, "<head"sv, "<body"sv}) {
    if (starts_with_nocase(rest, tag)) {
      if (rest.size() == tag.size()) return "text/html"sv;
      char next = rest[tag.size()];
      if (next == ' ' || next == '>' || next == '\t' || next == '\n' || next == '\r') return "text/html"sv;
    }
  }
  return std::nullopt;
}

// Case-sensitive. A path without a dot is compared whole, and anything unlisted counts as a page:
// "settings" gives text/html.
std::string_view type_by_extension(std::string_view path) {
  auto dot = path.rfind('.');
  std::string_view ext = dot == std::string_view::npos ? path : path.substr(dot + 1);
  struct Row {
    std::string_view ext, type;
  };
  static constexpr Row rows[] = {
      {"bin", "application/octet-stream"}, {"css", "text/css"},     {"less", "text/css"},
      {"sass", "text/css"},                {"styl", "text/css"},    {"csv", "text/csv"},
      {"html", "text/html"},               {"ico", "image/vnd.microsoft.icon"},
      {"js", "text/javascript"},           {"mjs", "text/javascript"},
      {"json", "application/json"},        {"jsonld", "application/ld+json"},
      {"mp4", "video/mp4"},                {"rtf", "application/rtf"},
      {"svg", "image/svg+xml"},            {"txt", "text/plain"},
  };
  for (const auto& r : rows)
    if (r.ext == ext) return r.type;
  return "text/html";
}

}  // namespace

std::optional<std::string> lookup_asset(std::span<const PackedAsset> table, std::string_view key) {
  auto it = std::lower_bound(table.begin(), table.end(), key,
                             [](const PackedAsset& a, std::string_view k) { return a.path < k; });
  // lower_bound gives the first path not below the key, which may be a different one. A missing
  // file and one that doesn't decompress both come back as nullopt.
  if (it == table.end() || it->path != key) return std::nullopt;
  return decompress(*it);
}

// Brings a path to the table's form: "a//./b\c" becomes "/a/b/c", and an empty path "/". A ".." is
// kept as an ordinary segment, not resolved.
std::string asset_key(std::string_view path) {
  std::string key;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find_first_of("/\\", start);
    if (end == std::string_view::npos) end = path.size();
    std::string_view segment = path.substr(start, end - start);
    if (!segment.empty() && segment != ".") {
      key += '/';
      key += segment;
    }
    start = end + 1;
  }
  return key.empty() ? "/" : key;
}

// The bytes go before the extension, so a request for "missing.js" answered with an HTML page is
// labelled text/html. For ".svg" the extension alone decides.
std::string content_type_for(std::string_view requested_path, std::string_view bytes) {
  if (!ends_with(requested_path, ".svg")) {
    auto sniffed = sniff(bytes);
    if (sniffed && *sniffed != "text/plain") return std::string(*sniffed);
  }
  return std::string(type_by_extension(requested_path));
}

std::vector<std::string> page_references(std::string_view html) {
  std::vector<std::string> keys;
  for (std::string_view attribute : {"src=\"", "href=\""}) {
    for (std::size_t at = html.find(attribute); at != std::string_view::npos;
         at = html.find(attribute, at + 1)) {
      // Only a whole attribute name: "data-src" is someone else's.
      if (at > 0) {
        char before = html[at - 1];
        if (before != ' ' && before != '\t' && before != '\n' && before != '\r') continue;
      }
      std::size_t start = at + attribute.size();
      std::size_t end = html.find('"', start);
      // Without a closing quote no later value of this attribute can be complete either, so its
      // scan ends.
      if (end == std::string_view::npos) break;
      std::string_view value = html.substr(start, end - start);
      value = value.substr(0, value.find_first_of("?#"));
      // Only paths from this site's root are kept; "//host/x" would name another host.
      if (!value.starts_with('/') || value.starts_with("//")) continue;
      std::string key = asset_key(decode_lossy(value));
      if (std::find(keys.begin(), keys.end(), key) == keys.end()) keys.push_back(std::move(key));
    }
  }
  return keys;
}

WarmAssets::WarmAssets(std::span<const PackedAsset> table) : table_(table) {
  // Pending before the thread starts, so a take() that comes first waits for the page instead of
  // finding nothing.
  pending_.insert("/index.html");
  thread_ = std::thread([this] { run(); });
}

// Waits for the whole queue; there is no early stop.
WarmAssets::~WarmAssets() {
  if (thread_.joinable()) thread_.join();
}

// Takes one key per line, unchanged, and skips lines that don't start with a single "/". The last
// line needs no newline.
std::vector<std::string> listed_files(std::string_view list) {
  std::vector<std::string> keys;
  for (std::size_t at = 0; at < list.size();) {
    std::size_t end = std::min(list.find('\n', at), list.size());
    std::string_view line = list.substr(at, end - at);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (line.starts_with('/') && !line.starts_with("//")) keys.emplace_back(line);
    at = end + 1;
  }
  return keys;
}

void WarmAssets::run() {
  std::vector<std::string> queue{"/index.html"};
  // By index, because the first pass appends to the queue while it is being walked.
  for (std::size_t i = 0; i < queue.size(); ++i) {
    auto body = lookup_asset(table_, queue[i]);
    std::vector<std::string> more;
    if (body && i == 0) {
      std::vector<std::string> keys = page_references(*body);
      // The page's scripts ask for these later, the renderer's worker
      // first: decompressed on request, its megabyte held the document back.
      if (auto list = lookup_asset(table_, std::string(start_files_key))) {
        for (auto& key : listed_files(*list)) keys.push_back(std::move(key));
      }
      for (auto& key : keys) {
        auto it = std::lower_bound(table_.begin(), table_.end(), key,
                                   [](const PackedAsset& a, std::string_view k) { return a.path < k; });
        // Drops names the table lacks, and the index page itself, which this pass has already
        // unpacked.
        if (it == table_.end() || it->path != key || key == queue[0]) continue;
        if (std::find(more.begin(), more.end(), key) == more.end()) more.push_back(std::move(key));
      }
    }
    // Taken only after decompressing, so take() isn't held up by work on a file it didn't ask for.
    std::lock_guard lock(mutex_);
    // The page's files become pending before the page can be served, so a
    // request for one of them waits rather than decompressing it twice.
    for (auto& key : more) {
      pending_.insert(key);
      queue.push_back(std::move(key));
    }
    if (body) ready_.emplace(queue[i], std::move(*body));
    // Done even when there is no body, or a take() for that key would wait forever. Waiters may
    // want different keys, so all are woken.
    pending_.erase(queue[i]);
    changed_.notify_all();
  }
  std::lock_guard lock(mutex_);
  done_ = true;
  changed_.notify_all();
}

// Blocks only while the key is pending. A body is handed out once, by move; a second request gets
// nullopt and serve_asset decompresses the file again.
std::optional<std::string> WarmAssets::take(const std::string& key) {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [&] { return !pending_.contains(key); });
  auto it = ready_.find(key);
  if (it == ready_.end()) return std::nullopt;
  std::string body = std::move(it->second);
  ready_.erase(it);
  return body;
}

// Returns when the whole queue has been worked through, whether or not each file decompressed.
void WarmAssets::wait() {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [&] { return done_; });
}

AssetResponse serve_asset(std::span<const PackedAsset> table, std::string_view request_path,
                          WarmAssets* warm, std::string_view policy) {
  // The query is cut before decoding, so an encoded "%3F" stays part of the name: "/a%3Fb?x=1"
  // asks for "a?b".
  std::string_view raw = request_path.substr(0, request_path.find_first_of("?#"));
  if (raw.ends_with('/')) raw.remove_suffix(1);
  std::string path = decode_lossy(raw);
  if (path.empty())
    path = "index.html";
  else if (path.front() == '/')
    path.erase(0, 1);

  std::optional<std::string> body;
  std::string served;
  // "/docs" tries "/docs", "/docs.html", "/docs/index.html" and then the index page, so an unknown
  // path still gets a page.
  for (const std::string& candidate : {asset_key(path), asset_key(path + ".html"),
                                       asset_key(path + "/index.html"), std::string("/index.html")}) {
    if (warm) body = warm->take(candidate);
    if (!body) body = lookup_asset(table, candidate);
    if (body) {
      served = candidate;
      break;
    }
  }

  AssetResponse r;
  // Reached only when the index page couldn't be had either.
  if (!body) {
    r.status = 500;
    r.content_type = "text/plain";
    r.body = "asset not found: " + path;
  } else {
    r.status = 200;
    r.content_type = content_type_for(path, *body);
    r.body = std::move(*body);
    // Pages go out as text; anything else byte for byte.
    if (served.ends_with(".html")) r.body = text::to_valid_utf8(r.body);
  }
  r.headers.push_back({"Content-Type", r.content_type});
  r.headers.push_back({"Access-Control-Allow-Origin", std::string(app_origin)});
  if (!policy.empty()) r.headers.push_back({"Content-Security-Policy", std::string(policy)});
  return r;
}


}  // namespace vno
