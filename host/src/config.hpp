#pragma once
// The compiled-in configuration: everything the shell needs to know about the
// application, read from host/app.json, which the build packs in as text (the
// portable copy reads the same text for its bundle).
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "asset_table.hpp"

namespace vno {

using json = nlohmann::json;
class PermissionAuthority;

// The one place that names the application; the data folder and the
// single-instance objects are named after it.
std::string_view app_identifier();
// What a portable copy uses instead: the identifier followed by ".portable".
std::string portable_identifier();

struct WindowConfig {
  std::string label;
  bool create = false;
  std::string url;  // the page of the asset table the window opens
  std::string title;
  double width = 0, height = 0;
  double min_width = 0, min_height = 0;
  bool resizable = true;
  bool fullscreen = false;
  bool center = true;
  bool decorations = true;
  bool transparent = false;
  bool shadow = true;
};

struct AppConfig {
  std::string product_name;
  std::string version;
  std::string identifier;
  std::vector<WindowConfig> windows;
  std::optional<std::string> csp;  // none: no content security policy
  bool asset_protocol = false;     // serving local files by path stays off
  std::string frontend_dist;
  std::string dev_url;
  std::vector<std::string> bundle_icons;
  std::vector<std::string> external_bin;
  json updater;  // {pubkey, endpoints, linux: {installMode}}

  const WindowConfig* window(std::string_view label) const;
};

struct SemVer {
  std::uint64_t major = 0, minor = 0, patch = 0;
  std::string pre;    // pre-release, empty when none
  std::string build;  // build metadata, empty when none
  auto operator<=>(const SemVer&) const = default;
};
// Strict "MAJOR.MINOR.PATCH[-pre][+build]"; no leading zeros in the numbers.
std::optional<SemVer> parse_semver(std::string_view text);

struct PackageInfo {
  std::string name;
  SemVer version;
  std::string version_text;
  std::string authors;
  std::string description;
  std::string package_name;
};

struct AppContext {
  AppConfig config;
  PackageInfo package;
  std::span<const std::uint8_t, 1024> window_icon;  // 16 x 16 RGBA
  std::shared_ptr<const PermissionAuthority> permissions;
  std::span<const PackedAsset> assets;
};

// Builds the context from the packed host/app.json. Throws std::logic_error
// when the document lacks a key or a value does not parse (a broken build),
// which start-up turns into its fatal exit.
// `assets` is the table the shell serves: the program's packed front end,
// or none where nothing is served (the updater's facts, tests).
AppContext generate_context(std::span<const PackedAsset> assets);

// What the portable copy reads of the stored configuration document.
struct StoredBundle {
  std::vector<std::string> external_bin;
  // (source path in the project, installed path), in document order
  std::vector<std::pair<std::string, std::string>> resources;
};
std::expected<StoredBundle, std::string> parse_stored_bundle(std::string_view document);
// The compiled-in document's bundle.
std::expected<StoredBundle, std::string> stored_bundle();

}  // namespace vno
