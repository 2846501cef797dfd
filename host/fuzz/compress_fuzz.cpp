// The in-process part of Compress (image re-encoding) on a whole PDF; the
// optimise pass after it is the qpdf program's.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "compress.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  (void)vno::recompress_images(std::string_view(reinterpret_cast<const char*>(data), size),
                               vno::compress_preset("high"));
  return 0;
}
