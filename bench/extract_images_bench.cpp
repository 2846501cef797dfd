// Image extraction throughput, against poppler's `pdfimages -all` on the
// same files. Builds a few synthetic documents (JPEG pass-through, Flate RGB,
// Flate RGB with soft masks, 1-bit masks), then adds any PDFs named on the
// command line. Prints one line per file: images written, seconds and MB/s
// of input for each tool.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include <qpdf/Buffer.hh>
#include <qpdf/Pl_Flate.hh>
#include <qpdf/Pl_String.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFWriter.hh>

#include "extract.hpp"
#include "image_codec.hpp"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// Compresses through a qpdf pipeline: Pl_Flate hands its output to the Pl_String, which appends to
// `out`. finish() has to come before the return, since it pushes out what zlib still holds and
// closes the stream.
std::string deflate(std::string_view data) {
  std::string out;
  Pl_String sink("bench", nullptr, out);
  Pl_Flate flate("bench", &sink, Pl_Flate::a_deflate);
  flate.write(reinterpret_cast<const unsigned char*>(data.data()), data.size());
  flate.finish();
  return out;
}

// Rows run top to bottom with channels interleaved, w * h * channels bytes in all, and values wrap
// at 256. With seed 5, the sample at x=2, y=1, c=1 is 2*2 + 1*3 + 5 = 12. The first byte is the
// seed's low byte, so seeds 0 to 199 give 200 different images.
std::string pattern(int w, int h, int channels, int seed) {
  std::string s;
  s.reserve(static_cast<std::size_t>(w) * h * channels);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      for (int c = 0; c < channels; ++c) s += static_cast<char>((x * (c + 1) + y * 3 + seed) & 0xff);
  return s;
}

enum class Kind { jpeg, flate_rgb, flate_rgb_smask, stencil };

// Builds the whole PDF in memory, with pages * per_page images that each have their own stream.
std::string build(Kind kind, int pages, int per_page, int side) {
  QPDF pdf;
  pdf.emptyPDF();
  for (int p = 0; p < pages; ++p) {
    QPDFObjectHandle xobjects = QPDFObjectHandle::newDictionary();
    std::string content;
    for (int i = 0; i < per_page; ++i) {
      // Numbers images across the whole document: with ten per page, image 4 of page 3 gets seed
      // 34.
      const int seed = p * per_page + i;
      QPDFObjectHandle img = QPDFObjectHandle::newStream(&pdf);
      QPDFObjectHandle dict = QPDFObjectHandle::parse(
          "<< /Type /XObject /Subtype /Image /Width " + std::to_string(side) + " /Height " +
          std::to_string(side) + " /BitsPerComponent 8 /ColorSpace /DeviceRGB >>");
      std::string data;
      QPDFObjectHandle filter = QPDFObjectHandle::newName("/FlateDecode");
      switch (kind) {
        case Kind::jpeg: {
          auto raw = vno::image::from_samples(side, side, vno::image::PixelFormat::rgb8,
                                              pattern(side, side, 3, seed));
          data = *vno::image::encode_jpeg(*raw, 85);
          filter = QPDFObjectHandle::newName("/DCTDecode");
          break;
        }
        // Both kinds store the same RGB samples; the soft mask is a second stream, attached after
        // the switch.
        case Kind::flate_rgb:
        case Kind::flate_rgb_smask:
          data = deflate(pattern(side, side, 3, seed));
          break;
        case Kind::stencil:
          // An image mask has one bit per sample and may not have a colour space. Rows are padded
          // to whole bytes, so side 1024 needs 128 bytes a row, and side 1020 would too.
          dict.removeKey("/ColorSpace");
          dict.replaceKey("/BitsPerComponent", QPDFObjectHandle::newInteger(1));
          dict.replaceKey("/ImageMask", QPDFObjectHandle::newBool(true));
          data = deflate(pattern((side + 7) / 8, side, 1, seed));
          break;
      }
      // The dictionary goes in first: replaceStreamData writes /Filter and /Length into the
      // current one, and a later replaceDict would lose them.
      img.replaceDict(dict);
      img.replaceStreamData(data, filter, QPDFObjectHandle::newNull());
      if (kind == Kind::flate_rgb_smask) {
        QPDFObjectHandle mask = QPDFObjectHandle::newStream(&pdf);
        // A soft mask may differ in size from its image; here a 512-pixel image gets a 256 x 256
        // gray mask.
        mask.replaceDict(QPDFObjectHandle::parse(
            "<< /Type /XObject /Subtype /Image /Width " + std::to_string(side / 2) + " /Height " +
            std::to_string(side / 2) + " /BitsPerComponent 8 /ColorSpace /DeviceGray >>"));
        mask.replaceStreamData(deflate(pattern(side / 2, side / 2, 1, seed)),
                               QPDFObjectHandle::newName("/FlateDecode"), QPDFObjectHandle::newNull());
        img.getDict().replaceKey("/SMask", mask);
      }
      const std::string key = "/Im" + std::to_string(i);
      xobjects.replaceKey(key, img);
      // q and Q confine the scaling to one image; without them each cm would multiply the one
      // before.
      content += "q 10 0 0 10 0 0 cm " + key + " Do Q\n";
    }
    QPDFObjectHandle page = QPDFObjectHandle::parse("<< /Type /Page /MediaBox [0 0 612 792] >>");
    QPDFObjectHandle res = QPDFObjectHandle::newDictionary();
    res.replaceKey("/XObject", xobjects);
    page.replaceKey("/Resources", res);
    page.replaceKey("/Contents", QPDFObjectHandle::newStream(&pdf, content));
    page = pdf.makeIndirectObject(page);
    QPDFPageDocumentHelper(pdf).addPage(QPDFPageObjectHelper(page), false);
  }
  QPDFWriter w(pdf);
  w.setOutputMemory();
  w.write();
  auto b = w.getBufferSharedPointer();
  return std::string(reinterpret_cast<const char*>(b->getBuffer()), b->getSize());
}

std::string read_all(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Inside single quotes the shell treats only the quote itself as special, so each one closes the
// string, adds an escaped quote and reopens it: it's becomes 'it'\''s'.
std::string shell_quote(const std::string& s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

void run_one(const std::string& label, const std::string& bytes, const fs::path& work) {
  const fs::path input = work / "input.pdf";
  // The temporary stream closes at the end of this statement, so the file is complete before
  // pdfimages opens it.
  std::ofstream(input, std::ios::binary) << bytes;
  const double mb = static_cast<double>(bytes.size()) / (1024.0 * 1024.0);

  // Clearing old output stays outside the timed section, here and for pdfimages below.
  fs::remove_all(work / "ours");
  auto t0 = Clock::now();
  auto ours = vno::extract_images_to_folder(bytes, (work / "ours").string(), "b");
  const double ours_s = std::chrono::duration<double>(Clock::now() - t0).count();

  fs::remove_all(work / "poppler");
  // pdfimages takes a file prefix and doesn't create its folder.
  fs::create_directories(work / "poppler");
  const std::string cmd = "pdfimages -all " + shell_quote(input.string()) + " " +
                          shell_quote((work / "poppler" / "b").string()) + " >/dev/null 2>&1";
  t0 = Clock::now();
  // This time includes starting a shell and pdfimages and reading the input from disk, while our
  // side gets the bytes already in memory.
  const int rc = std::system(cmd.c_str());
  const double poppler_s = std::chrono::duration<double>(Clock::now() - t0).count();
  std::size_t poppler_files = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(work / "poppler")) ++poppler_files;

  std::printf("%-28s %8.2f MB | ours: %4llu files %7.3f s %8.1f MB/s | pdfimages: %4zu files %7.3f s %8.1f MB/s%s\n",
              label.c_str(), mb, ours ? static_cast<unsigned long long>(ours->saved) : 0ULL, ours_s,
              mb / ours_s, poppler_files, poppler_s, mb / poppler_s,
              rc != 0 ? " (pdfimages failed)" : "");
  if (!ours) std::printf("  ours failed: %s\n", ours.error().c_str());
}

}  // namespace

int main(int argc, char** argv) {
  const fs::path work = fs::temp_directory_path() / ("vno-extract-bench-" + std::to_string(::getpid()));
  fs::create_directories(work);
  struct Synthetic { const char* label; Kind kind; int pages, per_page, side; };
  // The last three numbers are pages, images per page and side in pixels: 20 * 10 gives the 200 in
  // the label. Soft masks aren't counted there.
  const Synthetic synthetic[] = {
      {"jpeg 200 x 512px", Kind::jpeg, 20, 10, 512},
      {"flate rgb 200 x 512px", Kind::flate_rgb, 20, 10, 512},
      {"flate rgb+smask 100 x 512px", Kind::flate_rgb_smask, 10, 10, 512},
      {"stencil 200 x 1024px", Kind::stencil, 20, 10, 1024},
  };
  // build() finishes before run_one starts its clocks, so making the document isn't timed.
  for (const auto& s : synthetic) run_one(s.label, build(s.kind, s.pages, s.per_page, s.side), work);
  for (int i = 1; i < argc; ++i) run_one(fs::path(argv[i]).filename().string(), read_all(argv[i]), work);
  fs::remove_all(work);
  return 0;
}
