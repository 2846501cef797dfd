/*
 * Asks fontconfig which fonts there are and which family it would use for a given name. Both
 * listings build a configuration, one from the system's setup and one from given folders only, and
 * hand it to the same collecting code, then drop it. The family lookup instead keeps the
 * configuration its constructor loaded and uses it for each question. Wherever no configuration
 * can be made, the answer is empty.
 */
#include "platform/font_list.hpp"

#include <fontconfig/fontconfig.h>

#include <memory>

namespace vno::platform {

namespace {

struct ConfigFree {
  void operator()(FcConfig* c) const { FcConfigDestroy(c); }
};
struct PatternFree {
  void operator()(FcPattern* p) const { FcPatternDestroy(p); }
};
struct ObjectSetFree {
  void operator()(FcObjectSet* o) const { FcObjectSetDestroy(o); }
};
struct FontSetFree {
  void operator()(FcFontSet* s) const { FcFontSetDestroy(s); }
};

// Values stay on fontconfig's own scales, where regular weight is 80, not 400. A fraction is cut
// off: 87.5 gives 87.
int number_of(FcPattern* p, const char* object, int fallback) {
  int i = 0;
  if (FcPatternGetInteger(p, object, 0, &i) == FcResultMatch) return i;
  double d = 0;
  if (FcPatternGetDouble(p, object, 0, &d) == FcResultMatch) return static_cast<int>(d);
  return fallback;  // a variable font's range: its default instance
}

std::vector<FontFace> faces_of(FcConfig* config) {
  std::vector<FontFace> faces;
  // A pattern with no properties matches every font; the object set names the properties the
  // listed patterns carry.
  std::unique_ptr<FcPattern, PatternFree> pattern(FcPatternCreate());
  std::unique_ptr<FcObjectSet, ObjectSetFree> objects(
      FcObjectSetBuild(FC_FAMILY, FC_WEIGHT, FC_SLANT, FC_WIDTH, FC_FILE, FC_INDEX, nullptr));
  if (!pattern || !objects) return faces;
  std::unique_ptr<FcFontSet, FontSetFree> set(FcFontList(config, pattern.get(), objects.get()));
  if (!set) return faces;
  for (int i = 0; i < set->nfont; ++i) {
    FcPattern* p = set->fonts[i];
    FcChar8* file = nullptr;
    if (FcPatternGetString(p, FC_FILE, 0, &file) != FcResultMatch || !file) continue;
    int index = 0;
    // Only the first face of a file is kept: further faces of a collection and named instances of
    // a variable font have a non-zero index. A missing index counts as 0.
    if (FcPatternGetInteger(p, FC_INDEX, 0, &index) == FcResultMatch && index != 0) continue;
    FontFace face;
    face.file = reinterpret_cast<const char*>(file);
    FcChar8* family = nullptr;
    for (int n = 0; FcPatternGetString(p, FC_FAMILY, n, &family) == FcResultMatch; ++n) {
      face.families.emplace_back(reinterpret_cast<const char*>(family));
    }
    face.weight = number_of(p, FC_WEIGHT, FC_WEIGHT_REGULAR);
    face.slant = number_of(p, FC_SLANT, FC_SLANT_ROMAN);
    face.width = number_of(p, FC_WIDTH, FC_WIDTH_NORMAL);
    faces.push_back(std::move(face));
  }
  return faces;
}

}  // namespace

std::vector<FontFace> list_installed_font_faces() {
  std::unique_ptr<FcConfig, ConfigFree> config(FcInitLoadConfigAndFonts());
  if (!config) return {};
  return faces_of(config.get());
}

FontConfig::FontConfig() {
  if (FcConfig* c = FcInitLoadConfigAndFonts()) config_.reset(c, [](void* p) { FcConfigDestroy(static_cast<FcConfig*>(p)); });
}

std::string FontConfig::installed_family_for(std::string_view family) const {
  auto* config = static_cast<FcConfig*>(config_.get());
  if (!config) return {};
  const std::string asked(family);
  std::unique_ptr<FcPattern, PatternFree> pattern(FcPatternCreate());
  // Added as a value, not parsed as a font name: a name's "-" and ":" would
  // be read as a size and properties.
  if (!pattern || !FcPatternAddString(pattern.get(), FC_FAMILY, reinterpret_cast<const FcChar8*>(asked.c_str())))
    return {};
  // Both substitutions must come before FcFontMatch: the first applies the configuration's
  // aliases, the second fills in properties left unset.
  if (!FcConfigSubstitute(config, pattern.get(), FcMatchPattern)) return {};
  FcDefaultSubstitute(pattern.get());
  FcResult result = FcResultNoMatch;
  // Matching picks the nearest font, not only an exact one. If "Arial" is missing and "Liberation
  // Sans" is chosen, no name below equals the request and "Liberation Sans" is returned.
  std::unique_ptr<FcPattern, PatternFree> match(FcFontMatch(config, pattern.get(), &result));
  if (!match) return {};
  std::string first;
  FcChar8* name = nullptr;
  for (int n = 0; FcPatternGetString(match.get(), FC_FAMILY, n, &name) == FcResultMatch; ++n) {
    const std::string found(reinterpret_cast<const char*>(name));
    // The face answers to the asked name among its others (localised ones).
    if (FcStrCmpIgnoreCase(name, reinterpret_cast<const FcChar8*>(asked.c_str())) == 0) return found;
    if (n == 0) first = found;
  }
  return first;
}

std::vector<FontFace> list_font_faces_in(const std::vector<std::filesystem::path>& folders) {
  // Starts empty, without the system's fonts or rules, so only faces found in the given folders
  // are listed.
  std::unique_ptr<FcConfig, ConfigFree> config(FcConfigCreate());
  if (!config) return {};
  for (const auto& folder : folders) {
    FcConfigAppFontAddDir(config.get(), reinterpret_cast<const FcChar8*>(folder.c_str()));
  }
  return faces_of(config.get());
}

}  // namespace vno::platform
