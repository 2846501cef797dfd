#include "system_fonts.hpp"

#include <cctype>
#include <filesystem>
#include <set>

#include <gtest/gtest.h>

#include "platform/font_list.hpp"
#include "support/temp_dir.hpp"

namespace fs = std::filesystem;
using vno::platform::FontFace;
using vno::testing::TempDir;
using vno::testing::write_bytes;

TEST(SystemFonts, FontKey) {
  EXPECT_EQ(vno::font_key("Times New Roman"), "timesnewroman");
  EXPECT_EQ(vno::font_key("Arial-Bold MT_2"), "arialboldmt2");
  EXPECT_EQ(vno::font_key("Caf\xc3\xa9 Sans"), "cafsans");
  EXPECT_EQ(vno::font_key("+,-"), "");
}

class FontLookup : public ::testing::Test {
 protected:
  void SetUp() override {
    auto face = [&](std::vector<std::string> families, int weight, int slant, int width, const std::string& file) {
      write_bytes(tmp / file, "font");
      faces.push_back(FontFace{std::move(families), weight, slant, width, (tmp / file).string()});
    };
    face({"Arial"}, 80, 0, 100, "arial.ttf");
    face({"Arial"}, 200, 0, 100, "arialbd.ttf");
    face({"Arial"}, 80, 100, 100, "ariali.ttf");
    face({"Arial"}, 200, 100, 100, "arialbi.ttf");
    face({"Arial Black"}, 210, 0, 100, "ariblk.ttf");
    face({"Times New Roman"}, 200, 100, 100, "timesbi.TTF");
    face({"Times New Roman"}, 80, 0, 100, "times.ttc");  // a collection is never used
    face({"Times New Roman"}, 80, 0, 100, "times.pfb");
    // Listed first, but the normal width wins for the same key.
    face({"DejaVu Sans", "DejaVu Sans Condensed"}, 80, 110, 87, "DejaVuSansCondensed-Oblique.ttf");
    face({"DejaVu Sans"}, 80, 110, 100, "DejaVuSans-Oblique.ttf");
    face({"DejaVu Sans"}, 50, 0, 100, "DejaVuSans-ExtraLight.ttf");
    face({"Semi Serif"}, 180, 0, 100, "semi-semibold.otf");
    face({"Odd Family Name"}, 200, 0, 100, "verdanabd.otf");
  }
  std::string find(const std::string& family, bool bold, bool italic) {
    auto fonts = vno::installed_fonts_from(faces);
    auto found = vno::find_system_font_in(fonts, family, bold, italic);
    if (!found) return "-";
    return fs::path(*found).filename().string();
  }
  TempDir tmp;
  std::vector<FontFace> faces;
};

TEST_F(FontLookup, NamesAsPdfsWriteThem) {
  struct Case {
    const char* family;
    bool bold, italic;
    const char* file;
  };
  const Case cases[] = {
      {"Arial", false, false, "arial.ttf"},
      {"  Arial  ", false, false, "arial.ttf"},
      {"ABCDEF+Arial-BoldMT", false, false, "arialbd.ttf"},
      {"Arial,BoldItalic", false, false, "arialbi.ttf"},
      {"Arial", true, true, "arialbi.ttf"},
      {"Arial-Italic", false, false, "ariali.ttf"},
      {"Arial-Oblique", false, false, "ariali.ttf"},
      {"TimesNewRomanPS-BoldItalicMT", false, false, "timesbi.TTF"},
      {"TimesNewRomanPSMT", false, false, "-"},  // only .ttc/.pfb for the regular face
      {"Arial Black", false, false, "ariblk.ttf"},
      {"DejaVuSans-Oblique", false, false, "DejaVuSans-Oblique.ttf"},
      {"DejaVuSansCondensed-Oblique", false, false, "DejaVuSansCondensed-Oblique.ttf"},
      {"DejaVuSans", false, false, "-"},  // the only roman face is ExtraLight
      {"SemiSerif-Semibold", false, false, "semi-semibold.otf"},
      {"Verdana", true, false, "verdanabd.otf"},  // the file-name habit
      {"ABCDEF+", false, false, "-"},            // too short for a prefix: key "abcdef"
      {"abcdef+Arial", false, false, "-"},       // lower-case letters are no prefix
      {"***", false, false, "-"},
      {"\xc3\xa9\xc3\xa9", false, false, "-"},
      {"MT", false, false, "-"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.family);
    EXPECT_EQ(find(c.family, c.bold, c.italic), c.file);
  }
}

TEST_F(FontLookup, MissingFileIsPassedOverForTheFallback) {
  fs::remove(tmp / "arialbd.ttf");
  EXPECT_EQ(find("Arial", true, false), "-");
  write_bytes(tmp / "elsewhere/arialbd.otf", "font");
  faces.push_back(FontFace{{"Something Else"}, 80, 0, 100, (tmp / "elsewhere/arialbd.otf").string()});
  EXPECT_EQ(find("Arial", true, false), "arialbd.otf");
}

TEST_F(FontLookup, FileWhoseNameIsNotUtf8IsPassedOver) {
  fs::remove(tmp / "arialbd.ttf");
  write_bytes(tmp / "arialbd\xff.ttf", "font");
  faces.push_back(FontFace{{"Arial"}, 200, 0, 100, (tmp / "arialbd\xff.ttf").string()});
  EXPECT_EQ(find("Arial", true, false), "-");
}

// Against fontconfig itself: a font copied into a folder of its own is found
// there by a PDF-style name.
TEST(SystemFonts, FindsAFontInAFontconfigFolder) {
  std::optional<FontFace> pick;
  for (const auto& f : vno::platform::list_installed_font_faces()) {
    std::string lower = f.file;
    for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (lower.ends_with(".ttf") && f.weight == 80 && f.slant == 0 && f.width == 100 && !f.families.empty()) {
      pick = f;
      break;
    }
  }
  if (!pick) GTEST_SKIP() << "no regular TrueType font installed";
  TempDir tmp;
  fs::copy_file(pick->file, tmp / "copy.ttf");
  auto faces = vno::platform::list_font_faces_in({tmp.path()});
  ASSERT_EQ(faces.size(), 1u);
  EXPECT_EQ(faces[0].file, (tmp / "copy.ttf").string());
  EXPECT_EQ(faces[0].families.front(), pick->families.front());

  auto fonts = vno::installed_fonts_from(faces);
  std::string ps_name;
  for (char c : pick->families.front()) if (c != ' ') ps_name += c;
  auto found = vno::find_system_font_in(fonts, "QWERTY+" + ps_name + "PSMT", false, false);
  ASSERT_TRUE(found);
  EXPECT_EQ(*found, (tmp / "copy.ttf").string());
  EXPECT_FALSE(vno::find_system_font_in(fonts, "QWERTY+" + ps_name, true, false));
}

// The family the page's interface text is told to lead with: always one that
// is installed, so the web engine finds a font at the first family it tries.
TEST(SystemFonts, InstalledFamilyForAName) {
  std::set<std::string> installed;
  std::string regular;
  for (const auto& f : vno::platform::list_installed_font_faces()) {
    installed.insert(f.families.begin(), f.families.end());
    if (regular.empty() && f.weight == 80 && f.slant == 0 && f.width == 100 && !f.families.empty())
      regular = f.families.front();
  }
  if (regular.empty()) GTEST_SKIP() << "no regular font installed";
  const vno::platform::FontConfig fonts;
  std::string shouted = regular;
  for (auto& c : shouted) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // An installed family is itself, spelt as installed.
  EXPECT_EQ(fonts.installed_family_for(regular), regular);
  EXPECT_EQ(fonts.installed_family_for(shouted), regular);
  // A generic name, a family this machine lacks, and a name with a font
  // name's separators in it each come back as an installed family.
  for (const char* asked : {"Sans", "sans-serif", "No Such Family 7f3a", "Odd-Name:weight=bold"}) {
    const std::string got = fonts.installed_family_for(asked);
    EXPECT_TRUE(installed.contains(got)) << asked << " gave \"" << got << "\"";
  }
}
