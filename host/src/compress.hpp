#pragma once
// compress_pdf: re-encodes a document's large 8-bit gray and RGB images as
// JPEG at a preset's resolution and quality, then runs the qpdf optimise
// pass. The reply is never larger than the input.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "command.hpp"
#include "image_codec.hpp"
#include "pdf_util.hpp"
#include "qpdf.hpp"

namespace vno {

struct Call;

struct CompressPreset {
  int quality;       // JPEG quality, 1..100
  float target_ppi;  // pixels per inch of the reference page
};

// "high" (strongest), "low", and medium for every other text, compared
// exactly.
CompressPreset compress_preset(std::string_view name);

// The in-process part alone: every candidate image re-encoded where that
// pays, then the whole document saved. Errors: the load and encryption
// texts, or the saving failure's description.
std::expected<std::string, std::string> recompress_images(std::string_view pdf, CompressPreset preset);

// recompress_images, the optimise pass (its failure ignored), and the
// input itself whenever the result isn't strictly smaller.
std::expected<std::string, std::string> compress_pdf_bytes(std::string_view pdf, CompressPreset preset,
                                                           const QpdfSetup& setup);

// An image stream's samples as 8-bit gray or RGB (`rgb` picks the declared
// colour): a single DCTDecode filter gives the JPEG's own pixels and size;
// a single FlateDecode filter gives the first width x height samples of the
// decoded data (capped at pdf::decode_cap). Anything else gives nothing.
std::optional<image::Image> decode_image_samples(const QPDFObjectHandle& stream, bool rgb, std::uint32_t width,
                                                 std::uint32_t height);

Reply cmd_compress_pdf(const Call& call);

}  // namespace vno
