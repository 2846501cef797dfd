#pragma once
// Small PDFs built object by object for the PDF-operation tests.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>

namespace vno::testing {

// Flate-compresses bytes the way a PDF producer would.
std::string deflate(std::string_view data);
// `count` repeats of `pattern`, Flate-compressed a chunk at a time: a bomb of
// hundreds of megabytes built in a few hundred kilobytes of memory.
std::string deflated_repeats(std::string_view pattern, std::size_t count);
// A 16 x 16 RGB JPEG whose header claims `width` x `height`: a few hundred
// bytes that a trusting decoder would size from the header.
std::string jpeg_claiming(std::uint16_t width, std::uint16_t height);

// A PDF written by hand from numbered objects (object 1 the catalog), with
// a sound cross-reference table: dictionaries keep the key order given, and
// libqpdf reads the file without repairing it.
std::string handmade_pdf(const std::vector<std::string>& objects);

// A small real document: `pages` pages of Helvetica text, `lines` lines
// each (the first reads "Page N"), written by libqpdf, linearized if asked,
// its contents compressed unless `compress` is false.
std::string text_pdf(int pages, int lines = 1, bool linearize = false, bool compress = true);

struct PdfBuilder {
  QPDF pdf;
  PdfBuilder() { pdf.emptyPDF(); }

  QPDFObjectHandle obj(const std::string& text) { return QPDFObjectHandle::parse(&pdf, text); }

  // A stream holding `raw` as its stored (still encoded) bytes; the filters
  // and their parameters come from `dict`.
  QPDFObjectHandle stream(const std::string& raw, const std::string& dict = "<< >>");

  // Streams are written exactly as built, so a fixture's filters stay.
  std::string save();
};

}  // namespace vno::testing
