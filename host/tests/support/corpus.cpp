/*
 * Finds test PDFs under the folder set at build time and throws when the folder, a named file or
 * every PDF is missing.
 */
#include "support/corpus.hpp"

#include <algorithm>
#include <stdexcept>

#include "support/temp_dir.hpp"

namespace vno::testing {

namespace fs = std::filesystem;

namespace {

fs::path corpus_dir() {
  fs::path dir = VNO_CORPUS_DIR;
  if (!fs::is_directory(dir)) throw std::runtime_error("the test corpus folder is missing: " + dir.string());
  return dir;
}

}  // namespace

fs::path corpus_path(std::string_view name) {
  fs::path p = corpus_dir() / name;
  if (!fs::is_regular_file(p)) throw std::runtime_error("missing test fixture: tests/corpus/" + std::string(name));
  return p;
}

std::string corpus_bytes(std::string_view name) { return read_bytes(corpus_path(name)); }

std::vector<fs::path> corpus_pdfs() {
  std::vector<fs::path> out;
  // Subfolders aren't searched, and the extension must be lower case.
  for (const auto& entry : fs::directory_iterator(corpus_dir()))
    if (entry.path().extension() == ".pdf") out.push_back(entry.path());
  if (out.empty()) throw std::runtime_error("the test corpus folder holds no PDF");
  // Directory order is unspecified; sorting makes runs visit the files in the same order.
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace vno::testing
