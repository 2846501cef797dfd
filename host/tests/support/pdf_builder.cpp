/*
 * Makes PDFs and parts of PDFs for tests, from well-formed documents to files whose headers claim
 * more than they hold. text_pdf and PdfBuilder go through qpdf, which writes the structure itself,
 * while handmade_pdf joins raw object text and computes only the cross-reference table. The
 * deflate helpers and jpeg_claiming supply stream data, which PdfBuilder::stream can embed without
 * encoding it again.
 */
#include "support/pdf_builder.hpp"

#include <algorithm>
#include <cstdio>

#include <qpdf/Buffer.hh>
#include <qpdf/Pl_Flate.hh>
#include <qpdf/Pl_String.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFWriter.hh>

#include "image_codec.hpp"

namespace vno::testing {

std::string deflate(std::string_view data) {
  std::string out;
  Pl_String sink("test", nullptr, out);
  Pl_Flate flate("test", &sink, Pl_Flate::a_deflate);
  flate.write(reinterpret_cast<const unsigned char*>(data.data()), data.size());
  flate.finish();
  return out;
}

std::string deflated_repeats(std::string_view pattern, std::size_t count) {
  std::string out;
  Pl_String sink("test", nullptr, out);
  Pl_Flate flate("test", &sink, Pl_Flate::a_deflate);
  std::string chunk;
  for (std::size_t i = 0; i < 65536 && i < count; ++i) chunk += pattern;
  // Whole chunks of up to 65536 copies are fed in, so the full expanded text is never held in
  // memory. A count of 100000 writes 65536 copies and then 34464; a count of 0 skips the loop.
  const std::size_t per_chunk = std::min<std::size_t>(65536, count);
  for (std::size_t done = 0; done < count; done += per_chunk) {
    const std::size_t n = std::min(per_chunk, count - done) * pattern.size();
    flate.write(reinterpret_cast<const unsigned char*>(chunk.data()), n);
  }
  flate.finish();
  return out;
}

std::string jpeg_claiming(std::uint16_t width, std::uint16_t height) {
  std::string rgb;
  for (int i = 0; i < 16 * 16; ++i) rgb += "\x40\x80\xC0";
  auto img = image::from_samples(16, 16, image::PixelFormat::rgb8, rgb);
  std::string jpeg = *image::encode_jpeg(*img, 80);
  // The baseline frame header: marker, length, precision, height, width.
  const auto sof = jpeg.find("\xFF\xC0");
  // Marker (2 bytes), length (2) and precision (1) put the height at offset 5, high byte first:
  // 40000 is stored as 9C 40. The image data still describes 16 by 16 pixels.
  jpeg[sof + 5] = static_cast<char>(height >> 8);
  jpeg[sof + 6] = static_cast<char>(height & 0xFF);
  jpeg[sof + 7] = static_cast<char>(width >> 8);
  jpeg[sof + 8] = static_cast<char>(width & 0xFF);
  return jpeg;
}

// Objects are numbered from 1 in the order given, and the trailer names object 1 as the root, so
// the catalog must come first. Object text goes in unchecked.
std::string handmade_pdf(const std::vector<std::string>& objects) {
  std::string out = "%PDF-1.7\n";
  std::vector<std::size_t> offsets;
  for (std::size_t i = 0; i < objects.size(); ++i) {
    offsets.push_back(out.size());
    out += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
  }
  const std::size_t xref = out.size();
  // The extra entry is object 0, the head of the free list. Each entry must be exactly 20 bytes,
  // hence the space before the newline.
  out += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
  for (std::size_t off : offsets) {
    char line[32];
    // The first object follows the 9-byte header, so its entry starts with 0000000009.
    std::snprintf(line, sizeof line, "%010zu 00000 n \n", off);
    out += line;
  }
  out += "trailer\n<< /Size " + std::to_string(objects.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
         std::to_string(xref) + "\n%%EOF\n";
  return out;
}

std::string text_pdf(int pages, int lines, bool linearize, bool compress) {
  QPDF pdf;
  pdf.emptyPDF();
  QPDFPageDocumentHelper helper(pdf);
  for (int i = 0; i < pages; ++i) {
    auto page = pdf.makeIndirectObject(QPDFObjectHandle::parse(
        "<< /Type /Page /MediaBox [0 0 612 792] /Resources << /Font << /F1 << /Type /Font /Subtype /Type1 "
        "/BaseFont /Helvetica >> >> >> >>"));
    std::string text = "BT /F1 24 Tf 72 700 Td (Page " + std::to_string(i + 1) + ") Tj ET";
    // The heading counts as the first line. The others step down 16 points from 664, and from the
    // 44th line on they fall below the page.
    for (int line = 1; line < lines; ++line)
      text += "\nBT /F1 10 Tf 40 " + std::to_string(680 - line * 16) + " Td (Line " + std::to_string(line + 1) +
              " of a chapter of the book) Tj ET";
    page.replaceKey("/Contents", QPDFObjectHandle::newStream(&pdf, text));
    helper.addPage(QPDFPageObjectHelper(page), false);
  }
  QPDFWriter w(pdf);
  w.setOutputMemory();
  w.setLinearization(linearize);
  w.setCompressStreams(compress);
  w.write();
  auto buf = w.getBufferSharedPointer();
  return std::string(reinterpret_cast<const char*>(buf->getBuffer()), buf->getSize());
}

QPDFObjectHandle PdfBuilder::stream(const std::string& raw, const std::string& dict) {
  QPDFObjectHandle s = QPDFObjectHandle::newStream(&pdf);
  QPDFObjectHandle d = obj(dict);
  QPDFObjectHandle filter = d.hasKey("/Filter") ? d.getKey("/Filter") : QPDFObjectHandle::newNull();
  QPDFObjectHandle parms =
      d.hasKey("/DecodeParms") ? d.getKey("/DecodeParms") : QPDFObjectHandle::newNull();
  s.replaceDict(d);
  // `raw` must already be encoded as the dictionary says. Filter and parameters are passed again
  // because this call sets both keys itself.
  s.replaceStreamData(raw, filter, parms);
  return s;
}

std::string PdfBuilder::save() {
  QPDFWriter w(pdf);
  w.setOutputMemory();
  // With compression and decoding both off, streams keep the bytes the test gave them, even
  // malformed ones.
  w.setCompressStreams(false);
  w.setDecodeLevel(qpdf_dl_none);
  w.write();
  auto b = w.getBufferSharedPointer();
  return std::string(reinterpret_cast<const char*>(b->getBuffer()), b->getSize());
}

}  // namespace vno::testing
