// compress_pdf over a folder of real-world and malformed PDFs, side by side
// with Ghostscript's pdfwrite at /ebook on the same files.
//
// For each file: our outcome (a valid, smaller-or-equal PDF, or one of the
// command's refusal texts: anything else is flagged BAD), the size ratio and
// the time per page of both, and our peak memory. Every file runs in a
// child process with a time limit, so a hang or a crash shows as such
// instead of stopping the sweep. A synthetic photo-heavy document is added,
// since real corpora hold few large images.
//
//   vno_compress_bench <folder> [preset]
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "compress.hpp"
#include "image_codec.hpp"
#include "pdf_util.hpp"
#include "platform/process.hpp"
#include "qpdf.hpp"

#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFWriter.hh>

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int time_limit_s = 300;

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void write_file(const fs::path& p, const std::string& bytes) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Five letter pages, each a 2550 x 3300 photo-like RGB scan stored with Flate.
std::string synthetic_scan() {
  QPDF pdf;
  pdf.emptyPDF();
  for (int p = 0; p < 5; ++p) {
    const std::uint32_t w = 2550, h = 3300;
    std::string px(std::size_t{w} * h * 3, '\0');
    std::uint32_t seed = 17 + static_cast<std::uint32_t>(p);
    std::size_t i = 0;
    for (std::uint32_t y = 0; y < h; ++y)
      for (std::uint32_t x = 0; x < w; ++x)
        for (int c = 0; c < 3; ++c) {
          seed = seed * 1103515245u + 12345u;
          const int v = static_cast<int>((x * 180) / w + (y * 70) / h) + c * 25 + static_cast<int>((seed >> 28) & 7);
          px[i++] = static_cast<char>(std::clamp(v, 0, 255));
        }
    auto img = QPDFObjectHandle::newStream(&pdf, px);
    img.replaceDict(QPDFObjectHandle::parse(
        "<< /Type /XObject /Subtype /Image /Width 2550 /Height 3300 /BitsPerComponent 8 /ColorSpace /DeviceRGB >>"));
    auto page = pdf.makeIndirectObject(QPDFObjectHandle::parse("<< /Type /Page /MediaBox [0 0 612 792] >>"));
    auto xobj = QPDFObjectHandle::newDictionary();
    xobj.replaceKey("/Im0", img);
    auto res = QPDFObjectHandle::newDictionary();
    res.replaceKey("/XObject", xobj);
    page.replaceKey("/Resources", res);
    page.replaceKey("/Contents", QPDFObjectHandle::newStream(&pdf, "q 612 0 0 792 0 0 cm /Im0 Do Q"));
    QPDFPageDocumentHelper(pdf).addPage(QPDFPageObjectHelper(page), false);
  }
  QPDFWriter w(pdf);
  w.setOutputMemory();  // the writer Flate-compresses the samples
  w.write();
  auto b = w.getBufferSharedPointer();
  return std::string(reinterpret_cast<const char*>(b->getBuffer()), b->getSize());
}

// A program from PATH, the way a shell finds it.
std::string tool(const char* name) {
  const char* path = std::getenv("PATH");
  std::istringstream dirs(path ? path : "/usr/bin:/bin");
  for (std::string dir; std::getline(dirs, dir, ':');)
    if (!dir.empty() && fs::is_regular_file(fs::path(dir) / name)) return (fs::path(dir) / name).string();
  return name;
}

int page_count(const std::string& bytes) {
  auto pdf = vno::pdf::load_pdf(bytes);
  if (!pdf) return -1;
  try {
    return static_cast<int>((*pdf)->getAllPages().size());
  } catch (const std::exception&) {
    return -1;
  }
}

bool allowed_refusal(const std::string& text) {
  return text.rfind("Couldn't read the PDF: ", 0) == 0 ||
         text == "This PDF is password-protected. Unlock it first.";
}

// Runs in the child: "<outcome>\t<size>\t<ms>\t<detail>".
std::string ours(const std::string& input, vno::CompressPreset preset, const fs::path& work) {
  const auto t0 = Clock::now();
  auto r = vno::compress_pdf_bytes(input, preset, vno::default_qpdf_setup());
  const double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
  char head[64];
  if (!r) {
    std::snprintf(head, sizeof head, "%s\t0\t%.1f\t", allowed_refusal(r.error()) ? "REFUSED" : "BAD", ms);
    return head + std::string("\t") + r.error();
  }
  std::string outcome = "OK";
  std::string detail;
  if (r->size() > input.size()) {
    outcome = "BAD";
    detail = "larger than the input";
  } else {
    const fs::path out = work / "ours.pdf";
    write_file(out, *r);
    auto check = vno::platform::run_process(tool("qpdf"), {"--check", out.string()});
    const int in_pages = page_count(input);
    const int out_pages = page_count(*r);
    if (*r == input) detail = "input returned";
    auto passes = [](const auto& run) { return run && run->exit_code && (*run->exit_code == 0 || *run->exit_code == 3); };
    if (!passes(check)) {
      // What we write must check, unless the input was already damaged
      // the same way (a page-tree loop survives any rewrite).
      write_file(work / "in-check.pdf", input);
      auto input_check = vno::platform::run_process(tool("qpdf"), {"--check", (work / "in-check.pdf").string()});
      if (*r != input && passes(input_check)) {
        outcome = "BAD";
        detail = "qpdf --check fails on the output";
      } else {
        detail += detail.empty() ? "input fails qpdf --check too" : "; input fails qpdf --check too";
      }
    } else if (in_pages >= 0 && out_pages != in_pages) {
      outcome = "BAD";
      detail = "page count changed";
    }
  }
  std::snprintf(head, sizeof head, "%s\t%zu\t%.1f\t", outcome.c_str(), r->size(), ms);
  return head + std::string("\t") + detail;
}

long peak_rss_kb() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

struct Row {
  std::string name, outcome, detail;
  std::size_t input = 0, size = 0, gs_size = 0;
  int pages = 0;
  double ms = 0, gs_ms = 0;
  long max_rss_kb = 0;
  bool gs_ok = false;
};

// Our side runs in a fresh process of its own (this program with --one), so
// its peak memory is its own and a hang or a crash ends only that run.
Row run_one(const std::string& name, const fs::path& file, const std::string& input, const std::string& preset,
            const fs::path& work) {
  Row row;
  row.name = name;
  row.input = input.size();
  row.pages = page_count(input);
  auto child = vno::platform::run_process(
      tool("timeout"), {std::to_string(time_limit_s), fs::read_symlink("/proc/self/exe").string(), "--one",
                           file.string(), preset, work.string()});
  if (!child || !child->exit_code) {
    row.outcome = "CRASH";
    row.detail = child ? strsignal(child->signal) : child.error();
  } else if (*child->exit_code == 124) {
    row.outcome = "HANG";
    row.detail = "no result after " + std::to_string(time_limit_s) + " s";
  } else if (*child->exit_code != 0) {
    row.outcome = "CRASH";
    row.detail = "exit code " + std::to_string(*child->exit_code) + " " + child->err.substr(0, 60);
  } else {
    std::istringstream in(child->out);
    std::string size, ms, rss;
    std::getline(in, row.outcome, '\t');
    std::getline(in, size, '\t');
    std::getline(in, ms, '\t');
    std::getline(in, rss, '\t');
    std::getline(in, row.detail);
    row.size = size.empty() ? 0 : std::stoull(size);
    row.ms = ms.empty() ? 0 : std::stod(ms);
    row.max_rss_kb = rss.empty() ? 0 : std::stol(rss);
  }

  const fs::path in_file = work / "in.pdf", gs_out = work / "gs.pdf";
  write_file(in_file, input);
  fs::remove(gs_out);
  const auto t0 = Clock::now();
  // Ghostscript loops forever on some malformed files; give it a limit too.
  auto gs = vno::platform::run_process(
      tool("timeout"), {std::to_string(time_limit_s / 5), tool("gs"), "-q", "-dNOPAUSE", "-dBATCH", "-dSAFER", "-sDEVICE=pdfwrite", "-dPDFSETTINGS=/ebook",
                      "-sOutputFile=" + gs_out.string(), in_file.string()});
  row.gs_ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
  row.gs_ok = gs && gs->exit_code == 0 && fs::exists(gs_out);
  if (row.gs_ok) row.gs_size = fs::file_size(gs_out);
  return row;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 5 && std::string(argv[1]) == "--one") {
    // ours() puts an empty field where the peak memory goes; fill it in.
    std::string line = ours(read_file(argv[2]), vno::compress_preset(argv[3]), argv[4]);
    std::size_t tabs = 0, at = 0;
    while (tabs < 3 && (at = line.find('\t', at)) != std::string::npos) ++tabs, ++at;
    line.insert(at, std::to_string(peak_rss_kb()));
    std::fwrite(line.data(), 1, line.size(), stdout);
    return 0;
  }
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s <folder of PDFs> [high|medium|low]\n", argv[0]);
    return 2;
  }
  const std::string preset_name = argc > 2 ? argv[2] : "medium";
  const vno::CompressPreset preset = vno::compress_preset(preset_name);
  if (!fs::exists(tool("gs"))) std::fprintf(stderr, "Ghostscript is missing: its columns stay empty\n");

  std::string tmpl = (fs::temp_directory_path() / "vno-compress-bench-XXXXXX").string();
  if (!::mkdtemp(tmpl.data())) return 1;
  const fs::path work = tmpl;

  std::vector<std::pair<std::string, fs::path>> inputs;
  std::vector<fs::path> files;
  for (auto& e : fs::directory_iterator(argv[1]))
    if (e.is_regular_file() && e.path().extension() == ".pdf") files.push_back(e.path());
  std::sort(files.begin(), files.end());
  for (auto& f : files) inputs.emplace_back(f.filename().string(), f);
  write_file(work / "synthetic.pdf", synthetic_scan());
  inputs.emplace_back("(synthetic 5-page scan)", work / "synthetic.pdf");

  std::printf("preset %s (quality %d, %.0f ppi); ratio = output / input\n\n", preset_name.c_str(), preset.quality,
              preset.target_ppi);
  std::printf("%-42s %5s %10s | %-8s %7s %9s %8s | %7s %9s | %s\n", "file", "pages", "input", "ours", "ratio",
              "ms/page", "peak MB", "gs", "ms/page", "note");
  int bad = 0;
  double ours_total = 0, gs_total = 0, in_total_ok = 0;
  for (auto& [name, file] : inputs) {
    Row r = run_one(name, file, read_file(file), preset_name, work);
    const double pages = std::max(r.pages, 1);
    char ours_ratio[16] = "-", gs_ratio[16] = "fail", gs_ms[16] = "-";
    if (r.outcome == "OK") std::snprintf(ours_ratio, sizeof ours_ratio, "%.3f", double(r.size) / double(r.input));
    if (r.gs_ok) {
      std::snprintf(gs_ratio, sizeof gs_ratio, "%.3f", double(r.gs_size) / double(r.input));
      std::snprintf(gs_ms, sizeof gs_ms, "%.1f", r.gs_ms / pages);
    }
    if (r.outcome == "OK" && r.gs_ok) {
      ours_total += double(r.size);
      gs_total += double(r.gs_size);
      in_total_ok += double(r.input);
    }
    if (r.outcome != "OK" && r.outcome != "REFUSED") ++bad;
    std::printf("%-42.42s %5d %10zu | %-8s %7s %9.1f %8.1f | %7s %9s | %s\n", name.c_str(), r.pages, r.input,
                r.outcome.c_str(), ours_ratio, r.ms / pages, double(r.max_rss_kb) / 1024.0, gs_ratio, gs_ms,
                r.detail.substr(0, 80).c_str());
    std::fflush(stdout);
  }
  if (in_total_ok > 0)
    std::printf("\nfiles both handled: ours %.3f, gs %.3f of the input bytes\n", ours_total / in_total_ok,
                gs_total / in_total_ok);
  std::printf("%d file(s) neither compressed to a valid PDF nor refused with the command's texts\n", bad);
  std::error_code ec;
  fs::remove_all(work, ec);
  return bad == 0 ? 0 : 1;
}
