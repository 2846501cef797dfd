#pragma once
// How the system print dialog opens: the pages and the paper the page chose.
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vno {

// A standard paper a printer knows by name, or a size of the document's own.
struct PrintPaper {
  std::string name;     // the paper's standard name ("na_letter", "iso_a4"); empty for a size of its own
  double width = 0;     // points, portrait (width <= height)
  double height = 0;
  bool landscape = false;
};

// What the system print dialog starts with.
struct PrintSetup {
  // Zero-based inclusive sheet ranges of the printed page; empty: every sheet.
  std::vector<std::pair<int, int>> ranges;
  std::optional<PrintPaper> paper;
};

}  // namespace vno
