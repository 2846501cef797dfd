/*
 * Turns the packed configuration text into typed structures. One parsed copy of the text is held
 * for the life of the process, and both the identifier and the application context are read from
 * it through small helpers that throw when a required key is absent. The development URL and the
 * version are checked before a context is returned, so a caller gets a complete context or an
 * exception. The bundle reader works apart from that: it parses the text it is given and reports
 * trouble as an error text instead of throwing.
 */
#include "config.hpp"

#include <cctype>
#include <cstdint>
#include <stdexcept>

#include "permissions.hpp"

namespace vno {

namespace {

using ordered_json = nlohmann::ordered_json;

// The compiled-in document is the build's copy of host/app.json; the record
// is read from it so the two can never disagree.
const ordered_json& stored_document() {
  // The static is filled on the first call and shared from then on, so references into it stay
  // valid. If the lambda throws, the static stays unset and the next call parses again.
  static const ordered_json doc = [] {
    // With exceptions switched off by the false argument, a syntax error comes back as a discarded
    // value, which the check below turns into a logic_error.
    auto parsed = ordered_json::parse(stored_config_document(), nullptr, false);
    if (parsed.is_discarded() || !parsed.is_object())
      throw std::logic_error("the stored configuration document does not parse");
    return parsed;
  }();
  return doc;
}

// The reference points into obj, so obj has to outlive it.
const ordered_json& member(const ordered_json& obj, const char* key) {
  if (!obj.is_object() || !obj.contains(key))
    throw std::logic_error(std::string("configuration lacks ") + key);
  return obj.at(key);
}

std::string text_of(const ordered_json& obj, const char* key) {
  const auto& v = member(obj, key);
  if (!v.is_string()) throw std::logic_error(std::string("configuration ") + key + " is not text");
  return v.get<std::string>();
}

// The fallback is used only when the key is absent; a present value of the wrong type makes get
// throw. The fallback also fixes T, which is why sizes are written as 800.0: with 800 the value
// would be read as an int and lose its fraction.
template <class T>
T value_or(const ordered_json& obj, const char* key, T fallback) {
  if (!obj.contains(key)) return fallback;
  return obj.at(key).get<T>();
}

std::vector<std::string> texts_of(const ordered_json& obj, const char* key) {
  std::vector<std::string> out;
  for (const auto& v : member(obj, key)) out.push_back(v.get<std::string>());
  return out;
}

// Only the label is required. For absent keys the fallbacks given here decide, not the
// initialisers in WindowConfig.
WindowConfig window_from(const ordered_json& w) {
  WindowConfig c;
  c.label = text_of(w, "label");
  c.create = value_or(w, "create", true);
  c.url = value_or<std::string>(w, "url", "index.html");
  c.title = value_or<std::string>(w, "title", "");
  c.width = value_or(w, "width", 800.0);
  c.height = value_or(w, "height", 600.0);
  c.min_width = value_or(w, "minWidth", 0.0);
  c.min_height = value_or(w, "minHeight", 0.0);
  c.resizable = value_or(w, "resizable", true);
  c.fullscreen = value_or(w, "fullscreen", false);
  c.center = value_or(w, "center", false);
  c.decorations = value_or(w, "decorations", true);
  c.transparent = value_or(w, "transparent", false);
  c.shadow = value_or(w, "shadow", true);
  return c;
}

bool valid_dev_url(std::string_view url) {
  auto colon = url.find("://");
  if (colon == std::string_view::npos || colon == 0) return false;
  for (char c : url.substr(0, colon))
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') return false;
  return url.size() > colon + 3;
}

bool numeric_part(std::string_view s, std::uint64_t& out) {
  // A lone "0" is a number, but "01" is refused.
  if (s.empty() || (s.size() > 1 && s.front() == '0')) return false;
  out = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    // Leaves room for whatever digit comes next. The limit is 1844674407370955160, and ten times
    // that plus 9 is 18446744073709551609, which still fits 64 bits; a larger prefix is refused
    // before the multiplication could wrap.
    if (out > (UINT64_MAX - 9) / 10) return false;
    out = out * 10 + static_cast<unsigned>(c - '0');
  }
  return true;
}

bool identifiers_ok(std::string_view s, bool numeric_rule) {
  if (s.empty()) return false;
  std::size_t start = 0;
  while (true) {
    auto dot = s.find('.', start);
    std::string_view part = s.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    if (part.empty()) return false;
    bool all_digits = true;
    for (char c : part) {
      if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-') return false;
      if (c < '0' || c > '9') all_digits = false;
    }
    // Under the numeric rule "rc.1" passes and "rc.01" fails, while "rc.0a" passes because a part
    // holding a letter isn't a number.
    if (numeric_rule && all_digits && part.size() > 1 && part.front() == '0') return false;
    if (dot == std::string_view::npos) return true;
    start = dot + 1;
  }
}

}  // namespace

std::string_view app_identifier() {
  // The returned view points into this static string, so callers may keep it.
  static const std::string id = text_of(stored_document(), "identifier");
  return id;
}

std::string portable_identifier() { return std::string(app_identifier()) + ".portable"; }

const WindowConfig* AppConfig::window(std::string_view label) const {
  // The first match wins. The pointer leads into the windows vector and lasts only until that
  // vector changes.
  for (const auto& w : windows)
    if (w.label == label) return &w;
  return nullptr;
}

std::optional<SemVer> parse_semver(std::string_view text) {
  SemVer v;
  // The build part is cut off first because it may itself contain a dash: in "1.2.3+a-b" the dash
  // belongs to the build, not to a pre-release.
  if (auto plus = text.find('+'); plus != std::string_view::npos) {
    v.build = std::string(text.substr(plus + 1));
    if (!identifiers_ok(v.build, false)) return std::nullopt;
    text = text.substr(0, plus);
  }
  // The first dash splits, so "1.2.3-rc-1" has the pre-release "rc-1".
  if (auto dash = text.find('-'); dash != std::string_view::npos) {
    v.pre = std::string(text.substr(dash + 1));
    if (!identifiers_ok(v.pre, true)) return std::nullopt;
    text = text.substr(0, dash);
  }
  auto d1 = text.find('.');
  if (d1 == std::string_view::npos) return std::nullopt;
  auto d2 = text.find('.', d1 + 1);
  if (d2 == std::string_view::npos) return std::nullopt;
  if (!numeric_part(text.substr(0, d1), v.major) || !numeric_part(text.substr(d1 + 1, d2 - d1 - 1), v.minor) ||
      !numeric_part(text.substr(d2 + 1), v.patch))
    return std::nullopt;
  return v;
}

AppContext generate_context(std::span<const PackedAsset> assets) {
  const auto& doc = stored_document();
  AppConfig config;
  config.product_name = text_of(doc, "productName");
  config.version = text_of(doc, "version");
  config.identifier = std::string(app_identifier());

  const auto& app = member(doc, "app");
  for (const auto& w : member(app, "windows")) config.windows.push_back(window_from(w));
  const auto& security = member(app, "security");
  // A missing or null csp leaves the optional empty.
  if (security.contains("csp") && security.at("csp").is_string())
    config.csp = security.at("csp").get<std::string>();
  if (security.contains("assetProtocol"))
    config.asset_protocol = value_or(security.at("assetProtocol"), "enable", false);

  const auto& build = member(doc, "build");
  config.frontend_dist = text_of(build, "frontendDist");
  config.dev_url = text_of(build, "devUrl");
  if (!valid_dev_url(config.dev_url)) throw std::logic_error("the development URL does not parse");

  const auto& bundle = member(doc, "bundle");
  config.bundle_icons = texts_of(bundle, "icon");
  config.external_bin = texts_of(bundle, "externalBin");
  // AppConfig holds the sorted json type while the document is ordered_json, so the value is
  // carried across as text.
  config.updater = json::parse(member(member(doc, "plugins"), "updater").dump());

  PackageInfo package;
  package.name = config.product_name;
  package.version_text = config.version;
  auto version = parse_semver(config.version);
  if (!version) throw std::logic_error("the version is not a semantic version");
  package.version = *version;
  package.authors = "Vornelo";
  package.description = "Vornelo PDF - view, edit, sign and convert PDFs";
  package.package_name = "vornelo-pdf";

  return AppContext{std::move(config), std::move(package), window_icon_rgba(),
                    std::make_shared<const PermissionAuthority>(), assets};
}

std::expected<StoredBundle, std::string> parse_stored_bundle(std::string_view document) {
  auto doc = ordered_json::parse(document, nullptr, false);
  if (doc.is_discarded() || !doc.is_object()) return std::unexpected(std::string("invalid configuration document"));
  if (!doc.contains("bundle") || !doc["bundle"].is_object())
    return std::unexpected(std::string("configuration document has no bundle"));
  const auto& bundle = doc["bundle"];
  StoredBundle out;
  // The contains test has to come before the lookup, since operator[] on a const value requires
  // the key to exist. A bundle without this key gives an empty list, not an error.
  if (bundle.contains("externalBin")) {
    const auto& bins = bundle["externalBin"];
    if (!bins.is_array()) return std::unexpected(std::string("bundle.externalBin is not a list"));
    for (const auto& b : bins) {
      if (!b.is_string()) return std::unexpected(std::string("bundle.externalBin holds a non-text entry"));
      out.external_bin.push_back(b.get<std::string>());
    }
  }
  if (bundle.contains("resources")) {
    const auto& res = bundle["resources"];
    if (res.is_object()) {
      for (auto it = res.begin(); it != res.end(); ++it) {
        if (!it.value().is_string())
          return std::unexpected(std::string("bundle.resources holds a non-text entry"));
        out.resources.emplace_back(it.key(), it.value().get<std::string>());
      }
    } else if (res.is_array()) {
      // The list form installs each file under its own path.
      for (const auto& r : res) {
        if (!r.is_string()) return std::unexpected(std::string("bundle.resources holds a non-text entry"));
        out.resources.emplace_back(r.get<std::string>(), r.get<std::string>());
      }
    } else {
      return std::unexpected(std::string("bundle.resources is neither a map nor a list"));
    }
  }
  return out;
}

std::expected<StoredBundle, std::string> stored_bundle() {
  return parse_stored_bundle(stored_config_document());
}

}  // namespace vno
