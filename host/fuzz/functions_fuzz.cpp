// Shadings and their colour functions (sampled, exponential, stitching,
// calculator) through the grayscale conversion of one shading. The input
// is a shading dictionary's text; past a line "stream", the data of a
// stream every indirect function may use as its samples or program.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "grayscale.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  std::string_view stream_data;
  if (auto at = text.find("\nstream\n"); at != std::string_view::npos) {
    stream_data = text.substr(at + 8);
    text = text.substr(0, at);
  }
  try {
    QPDF pdf;
    pdf.setSuppressWarnings(true);
    pdf.emptyPDF();
    QPDFObjectHandle shading = QPDFObjectHandle::parse(&pdf, std::string(text));
    if (!shading.isDictionary()) return 0;
    // A function written as a dictionary becomes a stream with the data, so
    // the sampled and calculator kinds are reached as well.
    QPDFObjectHandle fn = shading.getKey("/Function");
    if (fn.isDictionary()) {
      QPDFObjectHandle stream = QPDFObjectHandle::newStream(&pdf, std::string(stream_data));
      stream.replaceDict(fn);
      shading.replaceKey("/Function", stream);
    }
    (void)vno::gray::gray_shading(pdf, shading);
  } catch (const std::exception&) {
  }
  return 0;
}
