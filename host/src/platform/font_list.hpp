#pragma once
// The installed font files as fontconfig knows them.
#include <filesystem>
#include <string>
#include <vector>

namespace vno::platform {

struct FontFace {
  std::vector<std::string> families;  // every family name the face answers to
  int weight = 80;                     // fontconfig's scale: 80 regular, 200 bold
  int slant = 0;                       // 0 roman, 100 italic, 110 oblique
  int width = 100;                     // 100 normal
  std::string file;
};

// Every face of the user's and the system's font configuration. Only whole
// font files (no collection members, no named instances of variable fonts).
std::vector<FontFace> list_installed_font_faces();
// The faces of the font files in `folders` alone, outside the user's
// configuration.
std::vector<FontFace> list_font_faces_in(const std::vector<std::filesystem::path>& folders);

}  // namespace vno::platform
