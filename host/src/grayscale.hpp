#pragma once
// Grayscale conversion of a whole PDF in memory: colour operators of page and
// form content streams, indexed palettes over RGB and 8-bit RGB images.
#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#ifndef POINTERHOLDER_TRANSITION
#define POINTERHOLDER_TRANSITION 4
#endif
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include "dispatch.hpp"

namespace vno {

// Command `grayscale_pdf`: raw PDF body in, converted PDF bytes out.
Reply cmd_grayscale_pdf(const Call& call);

// The conversion itself: the converted document's bytes, or one error text.
std::expected<std::string, std::string> grayscale_pdf(std::string_view pdf);

namespace gray {

enum class ColorClass { Gray, Rgb, Cmyk, Other };

// The most content bytes rewritten at once: parsing holds the content about
// four times over (ours, the parser's copies, the rewritten text), so a page
// or form past this keeps its colours rather than its memory.
inline constexpr std::size_t content_cap = 128u << 20;

// The class of a colour-space object (a name, an array, a reference to one).
ColorClass color_space_class(QPDFObjectHandle space);

// New content bytes with every colour operator turned gray, or nothing when
// no operation changed or the content can't be parsed cleanly. `resources`
// may be a null handle.
std::optional<std::string> gray_content_ops(std::string_view content, QPDFObjectHandle resources);

// [/Indexed /DeviceGray hival <table>] for an indexed space over an RGB base.
std::optional<QPDFObjectHandle> gray_indexed_palette(QPDFObjectHandle space);

// One gray byte for each of the first `entries` RGB triples.
std::string rgb_table_to_gray(std::string_view rgb, std::size_t entries);

// Turns an RGB or CMYK shading (dictionary or stream) gray by replacing its
// colour function with a sampled gray one; false when it was left as it was
// (another colour space, a mesh without a function, a function that can't
// be evaluated).
bool gray_shading(QPDF& doc, QPDFObjectHandle shading);

// The shortest plain decimal that reads back as the same float.
std::string format_number(float value);

}  // namespace gray
}  // namespace vno
