#pragma once
// The installed font files as fontconfig knows them.
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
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

// The user's font configuration, loaded once and freed with the object.
// Loading reads its caches, which takes milliseconds: a thread can do it
// ahead of the question.
class FontConfig {
 public:
  FontConfig();
  // The installed family text asked for in `family` is drawn with: `family`
  // itself when installed, else the one the configuration puts in its place
  // (a generic name such as "Sans" gives the first installed family it
  // stands for). Empty when no font is installed.
  std::string installed_family_for(std::string_view family) const;

 private:
  std::shared_ptr<void> config_;
};

}  // namespace vno::platform
