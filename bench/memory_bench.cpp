// Peak memory of extract_images, grayscale_pdf and compress_pdf on small
// hostile PDFs (a few hundred kilobytes that claim or inflate to hundreds of
// megabytes), and on any folder of PDFs given, beside the peer tools on the
// same files: pdfimages -all for extraction, Ghostscript's pdfwrite for gray
// conversion (ColorConversionStrategy=Gray) and for compression (/ebook).
//
// Every run is a child process with a 4 GiB address-space limit and a time
// limit, so a file that would take the machine's memory fails alone; its
// peak is the child's maximum resident set. The target: no operation of
// ours above 1 GiB for any input under 2 MB.
//
//   vno_memory_bench [folder of PDFs]
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>

#include "compress.hpp"
#include "extract.hpp"
#include "grayscale.hpp"
#include "image_codec.hpp"
#include "qpdf.hpp"
#include "support/pdf_builder.hpp"
#include "support/temp_dir.hpp"

namespace fs = std::filesystem;

namespace {

constexpr rlim_t kAddressLimit = rlim_t{4} << 30;
constexpr unsigned kTimeLimitS = 120;
constexpr double kTargetMiB = 1024;

// A builder of small documents whose streams stay exactly as built.
struct Doc : vno::testing::PdfBuilder {
  void page(QPDFObjectHandle contents, const std::vector<std::pair<std::string, QPDFObjectHandle>>& xobjects) {
    QPDFObjectHandle res = obj("<< /XObject << >> >>");
    for (const auto& [name, x] : xobjects) res.getKey("/XObject").replaceKey("/" + name, x);
    QPDFObjectHandle p = obj("<< /Type /Page /MediaBox [0 0 200 200] >>");
    p.replaceKey("/Resources", res);
    p.replaceKey("/Contents", contents);
    p = pdf.makeIndirectObject(p);
    QPDFPageDocumentHelper(pdf).addPage(QPDFPageObjectHelper(p), false);
  }
};

std::string xobject_page_content(const std::vector<std::string>& names) {
  std::string c = "1 0 0 rg 0 0 10 10 re f\n";
  for (const auto& n : names) c += "q 100 0 0 100 0 0 cm /" + n + " Do Q\n";
  return c;
}

std::string repeated(const std::string& s, std::size_t n) {
  std::string out;
  out.reserve(s.size() * n);
  for (std::size_t i = 0; i < n; ++i) out += s;
  return out;
}

std::vector<std::pair<std::string, std::string>> hostile_files() {
  using vno::testing::deflated_repeats;
  using vno::testing::jpeg_claiming;
  std::vector<std::pair<std::string, std::string>> out;
  {
    Doc d;  // one 45 MB stream of colour operators listed twenty times
    QPDFObjectHandle bomb = d.stream(deflated_repeats("1 0 0 rg\n", 5'000'000), "<< /Filter /FlateDecode >>");
    QPDFObjectHandle contents = QPDFObjectHandle::newArray();
    for (int i = 0; i < 20; ++i) contents.appendItem(bomb);
    d.page(contents, {});
    out.emplace_back("contents: one bomb x20", d.save());
  }
  {
    Doc e;  // an array of 3 million numbers in the page content
    std::string c = "1 0 0 rg [" + repeated("1 ", 3'000'000) + "] TJ";
    e.page(e.stream(vno::testing::deflate(c), "<< /Filter /FlateDecode >>"), {});
    out.emplace_back("content: 3M-element array", e.save());
  }
  {
    Doc d;  // 20000 x 20000 1-bit CMYK: 200 MB of data, 1.6 GB unpacked
    QPDFObjectHandle img = d.stream(deflated_repeats(std::string(1, '\0'), 200'000'000),
        "<< /Subtype /Image /Width 20000 /Height 20000 /BitsPerComponent 1 /ColorSpace /DeviceCMYK /Filter /FlateDecode >>");
    d.page(d.stream(xobject_page_content({"A"}), "<< >>"), {{"A", img}});
    out.emplace_back("image: 20000^2 1-bit CMYK", d.save());
  }
  {
    Doc d;  // a 300 MB palette stream and 300 MB of samples for small images
    QPDFObjectHandle lookup = d.stream(deflated_repeats(std::string_view("\xFF\x00\x00", 3), 100'000'000),
                                       "<< /Filter /FlateDecode >>");
    QPDFObjectHandle indexed = d.stream(std::string(4, '\0'), "<< /Subtype /Image /Width 2 /Height 2 /BitsPerComponent 8 >>");
    QPDFObjectHandle space = d.obj("[/Indexed /DeviceRGB 255 null]");
    space.setArrayItem(3, lookup);
    indexed.getDict().replaceKey("/ColorSpace", space);
    QPDFObjectHandle rgb = d.stream(deflated_repeats(std::string_view("\x00\x00\xFF", 3), 100'000'000),
        "<< /Subtype /Image /Width 10 /Height 10 /BitsPerComponent 8 /ColorSpace /DeviceRGB /Filter /FlateDecode >>");
    d.page(d.stream(xobject_page_content({"I", "F"}), "<< >>"), {{"I", indexed}, {"F", rgb}});
    out.emplace_back("palette and samples: 300 MB each", d.save());
  }
  {
    Doc d;  // a JPEG whose header claims 13000 x 13000 for a 16 x 16 image
    QPDFObjectHandle img = d.stream(jpeg_claiming(13000, 13000),
        "<< /Subtype /Image /Width 16 /Height 16 /BitsPerComponent 8 /ColorSpace /DeviceRGB /Filter /DCTDecode >>");
    d.page(d.stream(xobject_page_content({"J"}), "<< >>"), {{"J", img}});
    out.emplace_back("jpeg: header 13000^2, dict 16^2", d.save());
  }
  {
    Doc d;  // the largest RGB image the caps let through: 13000 x 13000 with a soft mask
    QPDFObjectHandle mask = d.stream(deflated_repeats(std::string(1, '\x80'), 13000ull * 13000),
        "<< /Subtype /Image /Width 13000 /Height 13000 /BitsPerComponent 8 /ColorSpace /DeviceGray /Filter /FlateDecode >>");
    QPDFObjectHandle img = d.stream(deflated_repeats(std::string_view("\x20\x40\x60", 3), 13000ull * 13000),
        "<< /Subtype /Image /Width 13000 /Height 13000 /BitsPerComponent 8 /ColorSpace /DeviceRGB /Filter /FlateDecode >>");
    img.getDict().replaceKey("/SMask", mask);
    d.page(d.stream(xobject_page_content({"B"}), "<< >>"), {{"B", img}});
    out.emplace_back("image: 13000^2 RGB + mask", d.save());
  }
  return out;
}

struct Run {
  double peak_mib = 0;
  std::string outcome;  // "ok", a refusal, "killed", "timeout"
};

// Runs `work` in a child under the limits; its exit code 0 means done.
Run in_child(const std::function<int()>& work) {
  // A child inherits unflushed output and would print it again on exit.
  std::fflush(stdout);
  pid_t pid = ::fork();
  if (pid == 0) {
    rlimit as{kAddressLimit, kAddressLimit};
    ::setrlimit(RLIMIT_AS, &as);
    ::alarm(kTimeLimitS);
    std::_Exit(work());
  }
  int status = 0;
  rusage usage{};
  ::wait4(pid, &status, 0, &usage);
  Run r;
  r.peak_mib = static_cast<double>(usage.ru_maxrss) / 1024.0;
  if (WIFSIGNALED(status)) r.outcome = WTERMSIG(status) == SIGALRM ? "timeout" : "killed";
  else r.outcome = WEXITSTATUS(status) == 0 ? "ok" : "failed";
  return r;
}

Run run_tool(const std::vector<std::string>& argv) {
  return in_child([&] {
    int devnull = ::open("/dev/null", O_WRONLY);
    ::dup2(devnull, 1);
    ::dup2(devnull, 2);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    ::execvp(args[0], args.data());
    return 127;
  });
}

}  // namespace

int main(int argc, char** argv) {
  std::string tmpl = (fs::temp_directory_path() / "vno-memory-bench-XXXXXX").string();
  if (!::mkdtemp(tmpl.data())) return 1;
  const fs::path work = tmpl;

  std::vector<std::pair<std::string, fs::path>> inputs;
  int n = 0;
  for (auto& [name, bytes] : hostile_files()) {
    const fs::path p = work / ("hostile" + std::to_string(n++) + ".pdf");
    vno::testing::write_bytes(p, bytes);
    inputs.emplace_back(name, p);
  }
  if (argc > 1) {
    std::vector<fs::path> files;
    for (auto& e : fs::directory_iterator(argv[1]))
      if (e.is_regular_file() && e.path().extension() == ".pdf") files.push_back(e.path());
    std::sort(files.begin(), files.end());
    for (auto& f : files) inputs.emplace_back(f.filename().string(), f);
  }

  std::printf("peak resident memory in MiB, each run a child process (limits: %llu GiB, %u s)\n\n",
              static_cast<unsigned long long>(kAddressLimit >> 30), kTimeLimitS);
  std::printf("%-34s %9s | %-7s %8s %8s %8s | %-9s %8s %8s %8s\n", "file", "input KB", "", "extract", "gray",
              "compress", "peer", "pdfimages", "gs gray", "gs ebook");
  int over = 0;
  for (auto& [name, path] : inputs) {
    const std::string bytes = vno::testing::read_bytes(path);
    const fs::path out_dir = work / "out";
    auto extract = in_child([&] {
      auto r = vno::extract_images_to_folder(bytes, out_dir.string(), "x");
      return r ? 0 : 1;
    });
    auto gray = in_child([&] { return vno::grayscale_pdf(bytes) ? 0 : 1; });
    auto compress = in_child([&] { return vno::recompress_images(bytes, vno::compress_preset("medium")) ? 0 : 1; });
    fs::remove_all(out_dir);
    auto pdfimages = run_tool({"pdfimages", "-all", path.string(), (work / "peer").string()});
    auto gs_gray = run_tool({"gs", "-q", "-dNOPAUSE", "-dBATCH", "-dSAFER", "-sDEVICE=pdfwrite",
                             "-sColorConversionStrategy=Gray", "-dProcessColorModel=/DeviceGray",
                             "-sOutputFile=" + (work / "gs.pdf").string(), path.string()});
    auto gs_ebook = run_tool({"gs", "-q", "-dNOPAUSE", "-dBATCH", "-dSAFER", "-sDEVICE=pdfwrite",
                              "-dPDFSETTINGS=/ebook", "-sOutputFile=" + (work / "gs.pdf").string(), path.string()});
    for (auto& e : fs::directory_iterator(work))
      if (e.path().filename().string().starts_with("peer") || e.path().filename() == "gs.pdf") fs::remove(e.path());
    auto cell = [](const Run& r) {
      char b[32];
      if (r.outcome == "ok" || r.outcome == "failed") std::snprintf(b, sizeof b, "%.0f", r.peak_mib);
      else std::snprintf(b, sizeof b, "%s", r.outcome.c_str());
      return std::string(b);
    };
    const bool small = bytes.size() < 2'000'000;
    for (const Run* r : {&extract, &gray, &compress})
      if (small && (r->peak_mib > kTargetMiB || r->outcome == "killed" || r->outcome == "timeout")) ++over;
    std::printf("%-34.34s %9.0f | %-7s %8s %8s %8s | %-9s %8s %8s %8s\n", name.c_str(), bytes.size() / 1024.0,
                "ours", cell(extract).c_str(), cell(gray).c_str(), cell(compress).c_str(), "", cell(pdfimages).c_str(),
                cell(gs_gray).c_str(), cell(gs_ebook).c_str());
    std::fflush(stdout);
  }
  std::printf("\n%d run(s) of ours on inputs under 2 MB went past %.0f MiB, were killed or ran out of time\n", over,
              kTargetMiB);
  std::error_code ec;
  fs::remove_all(work, ec);
  return over == 0 ? 0 : 1;
}
