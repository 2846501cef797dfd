// The disk-bound commands at sizes users reach: saving a large document
// (one flushed, atomic replace), listing the PDFs of a big folder tree, and
// the blob pruning of a crash-recovery delete with many snapshots open.
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "files.hpp"
#include "recovery.hpp"

namespace fs = std::filesystem;
using Steady = std::chrono::steady_clock;

namespace {

double ms_since(Steady::time_point t0) {
  return std::chrono::duration<double, std::milli>(Steady::now() - t0).count();
}

void touch(const fs::path& p) { std::ofstream(p) << "x"; }

}  // namespace

int main() {
  std::string tmpl = (fs::temp_directory_path() / "vno-bench-XXXXXX").string();
  if (!::mkdtemp(tmpl.data())) return 1;
  const fs::path root = tmpl;

  // Saving: 100 MB in one body, replaced three times.
  const std::string doc(100u << 20, 'p');
  double best = 1e300;
  for (int i = 0; i < 3; ++i) {
    auto t0 = Steady::now();
    if (!vno::write_atomic(root / "big.pdf", doc)) return 1;
    best = std::min(best, ms_since(t0));
  }
  std::printf("write_atomic 100 MB: %.1f ms (%.0f MB/s)\n", best, 100.0 / (best / 1000.0));

  // Listing: 20 folders of 500 files, half of them PDFs.
  for (int d = 0; d < 20; ++d) {
    fs::path dir = root / "tree" / ("folder" + std::to_string(d));
    fs::create_directories(dir);
    for (int f = 0; f < 500; ++f) touch(dir / ("file" + std::to_string(f) + (f % 2 ? ".pdf" : ".txt")));
  }
  auto t0 = Steady::now();
  auto listed = vno::list_pdfs_in_dir((root / "tree").string(), true);
  std::printf("list_pdfs_in_dir 10000 entries: %.1f ms (%zu PDFs)\n", ms_since(t0), listed ? listed->size() : 0);

  // Pruning: 50 stored snapshots naming 40 blobs each, 2000 blobs on disk.
  vno::RecoveryStore store(root / "data", vno::platform::system_clock());
  for (int d = 0; d < 50; ++d) {
    std::string json = "{\"blobs\":[";
    for (int b = 0; b < 40; ++b) {
      std::string name = "b" + std::to_string(d * 40 + b);
      if (!store.put_blob(name, std::string_view("blob bytes"))) return 1;
      json += (b ? ",\"" : "\"") + name + "\"";
    }
    json += "]}";
    if (!store.put_doc("d" + std::to_string(d), json)) return 1;
  }
  t0 = Steady::now();
  if (!store.remove("d0")) return 1;
  std::printf("recovery_delete with 50 snapshots, 2000 blobs: %.1f ms\n", ms_since(t0));

  std::error_code ec;
  fs::remove_all(root, ec);
  return 0;
}
