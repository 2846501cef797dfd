// Image extraction of a whole PDF into a folder, emptied after each run.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "extract.hpp"

namespace {
// The process id in the name keeps fuzzers running side by side out of each other's output. The
// folder is made on the first call, and later calls return the same path.
const std::filesystem::path& out_dir() {
  static const std::filesystem::path dir = [] {
    auto d = std::filesystem::temp_directory_path() / ("vno-extract-fuzz-" + std::to_string(::getpid()));
    std::filesystem::create_directories(d);
    return d;
  }();
  return dir;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  (void)vno::extract_images_to_folder(std::string_view(reinterpret_cast<const char*>(data), size),
                                      out_dir().string(), "page");
  // Removes the entries but not the folder, which out_dir() creates once per process.
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(out_dir(), ec)) std::filesystem::remove_all(e.path(), ec);
  return 0;
}
