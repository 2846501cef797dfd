#pragma once
// Finds the installed font file for a font name as a PDF writes it (subset
// prefix, PostScript style suffix and all), for editing existing text.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "dispatch.hpp"
#include "platform/font_list.hpp"

namespace vno {

// One installed font file under a lookup key: the family's `font_key`
// followed by its style word ("", "bold", "italic", "oblique",
// "bolditalic", "boldoblique"). Faces that are neither regular nor bold
// (light, thin, medium) have an empty key and are only found by file name.
struct InstalledFont {
  std::string key;
  std::string path;
};

// ASCII letters and digits only, letters in lower case.
std::string font_key(std::string_view text);

// Keyed entries for every family name of every face, ordered so the face
// nearest to a normal width and to the exact regular or bold weight comes
// first among equal keys.
std::vector<InstalledFont> installed_fonts_from(const std::vector<platform::FontFace>& faces);

// The process's list, built from fontconfig on first use and then kept.
const std::vector<InstalledFont>& installed_fonts();

std::optional<std::string> find_system_font_in(const std::vector<InstalledFont>& fonts, std::string_view family,
                                               bool bold, bool italic);
std::optional<std::string> find_system_font(std::string_view family, bool bold, bool italic);

Reply cmd_find_system_font(const Call& call);

}  // namespace vno
