/*
 * Turns the installed font faces into a keyed, ranked list and looks up a PDF's font name in it.
 * Family names on both sides go through font_key, so a change there moves the list and the lookup
 * together. find_system_font_in tries the keys first and the file names second, and takes the
 * first entry that fits, which makes the order of the list part of the answer. The list is built
 * once per process and shared by all lookups.
 */
#include "system_fonts.hpp"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>

#include "platform/file_io.hpp"
#include "text.hpp"

namespace vno {

namespace {

bool is_ascii_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

std::string_view trim(std::string_view s) {
  while (!s.empty() && is_ascii_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_ascii_space(s.back())) s.remove_suffix(1);
  return s;
}

// Compares in lower case, so "Arial.TTF" passes while "msgothic.ttc" doesn't.
bool has_font_extension(const std::string& file) {
  std::string lower = text::ascii_lower(file);
  return lower.ends_with(".ttf") || lower.ends_with(".otf");
}

// Regular: book to medium; bold: semibold to black. Anything lighter or in
// between is its own face the PDF would have named differently.
enum class Band { regular, bold, other };

// Both ends of the regular band count: 75 and 100 are regular, 74 and 101 to 179 are other, 180
// and up is bold.
Band band_of(int weight) {
  if (weight >= 75 && weight <= 100) return Band::regular;
  if (weight >= 180) return Band::bold;
  return Band::other;
}

std::string slant_word(int slant) {
  if (slant >= 110) return "oblique";
  if (slant >= 100) return "italic";
  return "";
}

}  // namespace

// "Times New Roman" and "TimesNewRoman" both give "timesnewroman". Bytes outside ASCII are
// dropped, so a name written wholly in another script gives an empty key.
std::string font_key(std::string_view text) {
  std::string key;
  for (char c : text) {
    unsigned char u = static_cast<unsigned char>(c);
    if (u < 0x80 && std::isalnum(u)) key += static_cast<char>(std::tolower(u));
  }
  return key;
}

std::vector<InstalledFont> installed_fonts_from(const std::vector<platform::FontFace>& faces) {
  struct Ranked {
    InstalledFont font;
    int width_gap;
    int weight_gap;
  };
  std::vector<Ranked> ranked;
  for (const auto& face : faces) {
    if (!has_font_extension(face.file)) continue;  // collections and bitmap formats can't be embedded
    // The page reads the font back by this path; one that isn't UTF-8 would
    // arrive changed and not be found.
    if (!text::is_valid_utf8(face.file)) continue;
    Band band = band_of(face.weight);
    std::string style = band == Band::bold ? "bold" : "";
    style += slant_word(face.slant);
    int weight_gap = std::abs(face.weight - (band == Band::bold ? 200 : 80));
    int width_gap = std::abs(face.width - 100);
    const std::string& path = face.file;
    if (band == Band::other || face.families.empty()) {
      ranked.push_back({{"", path}, width_gap, weight_gap});
      continue;
    }
    for (const auto& family : face.families) {
      std::string key = font_key(family);
      // A family that reduces to nothing stays without a key; adding the style would leave a bare
      // "bold" that belongs to no family.
      ranked.push_back({{key.empty() ? key : key + style, path}, width_gap, weight_gap});
    }
  }
  // Width outranks weight: a face of width 100 and weight 100 (gaps 0 and 20) comes before one of
  // width 75 and weight 80 (gaps 25 and 0). Full ties keep the order in which the faces were
  // listed.
  std::stable_sort(ranked.begin(), ranked.end(), [](const Ranked& a, const Ranked& b) {
    if (a.width_gap != b.width_gap) return a.width_gap < b.width_gap;
    return a.weight_gap < b.weight_gap;
  });
  std::vector<InstalledFont> fonts;
  fonts.reserve(ranked.size());
  for (auto& r : ranked) fonts.push_back(std::move(r.font));
  return fonts;
}

const std::vector<InstalledFont>& installed_fonts() {
  // Built once; a lookup during the build waits for it.
  static const std::vector<InstalledFont> fonts = installed_fonts_from(platform::list_installed_font_faces());
  return fonts;
}

std::optional<std::string> find_system_font_in(const std::vector<InstalledFont>& fonts, std::string_view family,
                                               bool bold, bool italic) {
  std::string_view name = trim(family);
  // A subset prefix: six capital letters and "+".
  if (name.size() >= 8 && name[6] == '+' &&
      std::all_of(name.begin(), name.begin() + 6, [](char c) { return c >= 'A' && c <= 'Z'; })) {
    name.remove_prefix(7);
  }
  // Searched before the name is cut at the comma or hyphen, since the style usually stands behind
  // it: "Arial-BoldItalicMT" turns on both flags and leaves "Arial" as the base. The words can
  // only turn a flag on, not clear one the caller set.
  std::string lower = text::ascii_lower(name);
  for (const char* word : {"bold", "black", "heavy", "semibold", "demi"}) {
    if (lower.find(word) != std::string::npos) bold = true;
  }
  for (const char* word : {"italic", "oblique"}) {
    if (lower.find(word) != std::string::npos) italic = true;
  }
  std::string_view base = name.substr(0, name.find_first_of(",-"));
  // The longer suffix has to be tried first, or "TimesNewRomanPSMT" would lose just "MT" and be
  // looked up as "timesnewromanps".
  if (base.size() >= 5 && base.ends_with("PSMT")) {
    base.remove_suffix(4);
  } else if (base.size() > 2 && (base.ends_with("MT") || base.ends_with("PS"))) {
    base.remove_suffix(2);
  }
  std::string key = font_key(base);
  // An empty name must stop here, otherwise a plain request would match the first entry stored
  // with an empty key.
  if (key.empty()) return std::nullopt;

  std::vector<const char*> styles;
  if (bold && italic) styles = {"bolditalic", "boldoblique"};
  else if (bold) styles = {"bold"};
  else if (italic) styles = {"italic", "oblique"};
  else styles = {"", "regular"};

  for (const char* style : styles) {
    std::string wanted = key + style;
    for (const auto& font : fonts) {
      // The list isn't refreshed, so a font removed since it was built is passed over and the
      // search goes on.
      if (font.key == wanted && platform::is_file(font.path)) return font.path;
    }
  }

  // The file-name habit of the classic font packages: arial.ttf, arialbd.ttf,
  // ariali.ttf, arialbi.ttf.
  const char* suffix = bold && italic ? "bi" : bold ? "bd" : italic ? "i" : "";
  for (const char* ext : {"ttf", "otf"}) {
    std::string wanted = key + suffix + "." + ext;
    for (const auto& font : fonts) {
      std::string file = std::filesystem::path(font.path).filename().string();
      if (text::ascii_lower(file) == wanted && platform::is_file(font.path)) return font.path;
    }
  }
  return std::nullopt;
}

std::optional<std::string> find_system_font(std::string_view family, bool bold, bool italic) {
  return find_system_font_in(installed_fonts(), family, bold, italic);
}

Reply cmd_find_system_font(const Call& call) {
  auto found = find_system_font(call.text("family"), call.flag("bold"), call.flag("italic"));
  if (!found) return Reply::null();
  return Reply::value(*found);
}

}  // namespace vno
