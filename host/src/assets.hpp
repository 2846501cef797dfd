#pragma once
// Serving the front end from the compiled-in asset table on the `vno` scheme.
#include <optional>
#include <span>
#include <string>
#include <string_view>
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
  std::vector<Header> headers;  // Content-Type and Access-Control-Allow-Origin
};

// `path` is the request URI's path, possibly with a query or fragment.
AssetResponse serve_asset(std::span<const PackedAsset> table, std::string_view path);

// The decompressed file under exactly this key ("/index.html"), or none when
// it is absent or its stream does not decompress.
std::optional<std::string> lookup_asset(std::span<const PackedAsset> table, std::string_view key);

// The key a request path names: "/" + its segments, "\" separating too,
// empty and "." segments dropped.
std::string asset_key(std::string_view path);

// By the bytes' signature first, then by the requested path's extension.
std::string content_type_for(std::string_view requested_path, std::string_view bytes);

}  // namespace vno
