// The page boxes of a whole PDF, as the viewer reads them for each file.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "page_boxes.hpp"
#include "pdf_util.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto pdf = vno::pdf::load_pdf(std::string_view(reinterpret_cast<const char*>(data), size));
  if (pdf) (void)vno::page_boxes(**pdf);
  return 0;
}
