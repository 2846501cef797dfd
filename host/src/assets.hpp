#pragma once
// Serving the front end from the compiled-in asset table on the `vno` scheme.
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "asset_table.hpp"
#include "command.hpp"

namespace vno {

// The page's own origin: scheme `vno`, host `localhost`.
inline constexpr std::string_view app_scheme = "vno";
inline constexpr std::string_view app_host = "localhost";
inline constexpr std::string_view app_origin = "vno://localhost";

struct AssetResponse {
  int status = 200;
  std::string content_type;
  std::string body;
  std::vector<Header> headers;  // Content-Type, Access-Control-Allow-Origin, the policy
};

// The files the front end's build lists as those the page's scripts load as
// a document opens, a root-relative path a line.
inline constexpr std::string_view start_files_key = "/start-files.txt";

// The root-relative paths of a list, one a line; any other line is skipped.
std::vector<std::string> listed_files(std::string_view list);

// The page, the files of ours it names and those under `start_files_key`,
// decompressed on a thread of their own while the window and the web engine
// start, so that their first request finds them ready. Each is handed out
// once; later requests decompress as usual, and the memory goes back as soon
// as the page has its copy.
class WarmAssets {
 public:
  explicit WarmAssets(std::span<const PackedAsset> table);
  ~WarmAssets();
  WarmAssets(const WarmAssets&) = delete;
  WarmAssets& operator=(const WarmAssets&) = delete;

  // The file under exactly this key if it is one of the warmed ones and not
  // handed out yet; waits while the thread is still on it.
  std::optional<std::string> take(const std::string& key);
  // Until the thread is done (for tests).
  void wait();

 private:
  void run();

  std::span<const PackedAsset> table_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::set<std::string> pending_;  // to be warmed, or on the thread now
  std::map<std::string, std::string> ready_;
  bool done_ = false;
  std::thread thread_;
};

// The keys of the files of ours a page names in its src and href attributes:
// root-relative addresses only, never another origin's.
std::vector<std::string> page_references(std::string_view html);

// `path` is the request URI's path, possibly with a query or fragment;
// `warm` the start-up's decompressed files, if any. A `policy` goes out as
// the Content-Security-Policy of every answer, the workers' scripts
// included: a worker takes its policy from its own script's answer.
AssetResponse serve_asset(std::span<const PackedAsset> table, std::string_view path,
                          WarmAssets* warm = nullptr, std::string_view policy = {});

// The decompressed file under exactly this key ("/index.html"), or none when
// it is absent or its stream does not decompress.
std::optional<std::string> lookup_asset(std::span<const PackedAsset> table, std::string_view key);

// The key a request path names: "/" + its segments, "\" separating too,
// empty and "." segments dropped.
std::string asset_key(std::string_view path);

// By the bytes' signature first, then by the requested path's extension.
std::string content_type_for(std::string_view requested_path, std::string_view bytes);

}  // namespace vno
