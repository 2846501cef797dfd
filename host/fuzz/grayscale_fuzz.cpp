// Grayscale conversion of a whole PDF, as the Grayscale tool hands it over.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "grayscale.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  (void)vno::grayscale_pdf(std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}
