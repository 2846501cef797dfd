#pragma once
// The main window's rules that need no GTK: which resize edge the pointer is
// on, which navigations may load, and which dropped addresses are local files.
#include <glib.h>

#include <string>
#include <string_view>
#include <vector>

namespace vno::shell {

enum class Edge { none, north, south, east, west, north_west, north_east, south_west, south_east };

// How close to the border the pointer must be to resize; corners are wider so
// they are easy to catch.
inline constexpr double edge_band = 6;
inline constexpr double corner_band = 14;

// The edge under the pointer at (x, y) in a window of w x h.
constexpr Edge edge_at(double w, double h, double x, double y) {
  if (x < 0 || y < 0 || x >= w || y >= h) return Edge::none;
  const bool left = x < edge_band, right = x >= w - edge_band;
  const bool top = y < edge_band, bottom = y >= h - edge_band;
  const bool near_left = x < corner_band, near_right = x >= w - corner_band;
  const bool near_top = y < corner_band, near_bottom = y >= h - corner_band;
  if ((top && near_left) || (left && near_top)) return Edge::north_west;
  if ((top && near_right) || (right && near_top)) return Edge::north_east;
  if ((bottom && near_left) || (left && near_bottom)) return Edge::south_west;
  if ((bottom && near_right) || (right && near_bottom)) return Edge::south_east;
  if (top) return Edge::north;
  if (bottom) return Edge::south;
  if (left) return Edge::west;
  if (right) return Edge::east;
  return Edge::none;
}

// What the webview may do with a navigation. Only the program's own pages
// load in it: anything else would replace the editor and its open documents.
enum class Navigation {
  load,  // our own origin, or an empty frame
  ask,   // a web or mail address: the desktop's browser, after the user agrees
  drop,  // nothing to open (file:, javascript:, data: and the like)
};

inline Navigation navigation_for(std::string_view uri, std::string_view origin) {
  auto starts = [&](std::string_view prefix) { return uri.substr(0, prefix.size()) == prefix; };
  if (uri == origin) return Navigation::load;
  if (starts(origin)) {
    // "vno://localhost.other" or "vno://localhost:1" is another origin.
    char next = uri[origin.size()];
    if (next == '/' || next == '?' || next == '#') return Navigation::load;
    return Navigation::drop;
  }
  if (uri == "about:blank" || uri == "about:srcdoc") return Navigation::load;
  gchar* scheme = g_uri_parse_scheme(std::string(uri).c_str());
  const std::string s = scheme ? scheme : "";
  g_free(scheme);
  if (s == "http" || s == "https" || s == "mailto") return Navigation::ask;
  return Navigation::drop;
}

// The local file paths among dropped addresses (text/uri-list entries): a
// web link or a file on another host is nothing the program can open.
inline std::vector<std::string> local_drop_paths(const std::vector<std::string>& uris) {
  std::vector<std::string> paths;
  for (const auto& uri : uris) {
    gchar* host = nullptr;
    gchar* file = g_filename_from_uri(uri.c_str(), &host, nullptr);
    const bool local = file && (!host || std::string_view(host) == "localhost");
    if (local && g_utf8_validate(file, -1, nullptr)) paths.emplace_back(file);
    g_free(host);
    g_free(file);
  }
  return paths;
}

}  // namespace vno::shell
