#include "build_info.hpp"

#include <png.h>
#include <qpdf/QPDF.hh>

#include <gtest/gtest.h>

#include <cctype>
#include <map>

namespace vno {
namespace {

TEST(BuildInfo, TheCreditsNameTheLibrariesThisProgramRuns) {
  std::map<std::string, std::string> got;
  for (const auto& [name, version] : component_versions()) got[name] = version;
  // Built against and loaded at run time: the shared libraries of one package.
  EXPECT_EQ(got.at("qpdf"), QPDF::QPDFVersion());
  EXPECT_EQ(got.at("libpng"), png_get_libpng_ver(nullptr));
  for (const char* name : {"libjpeg", "gtk", "webkitgtk"}) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(got.at(name).empty());
    EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(got.at(name).front())));
  }
}

}  // namespace
}  // namespace vno
