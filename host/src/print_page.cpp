/*
 * Turns the page's print request into a PrintSetup and hands it to the application.
 * print_setup_from converts without checks of its own, so print_setup_error must have accepted the
 * value first. Paper sizes go through paper_for, which swaps a measured size for a named paper
 * when one is close enough.
 */
#include "print_page.hpp"

#include <algorithm>
#include <cmath>

#include "app.hpp"

namespace vno {

namespace {

struct NamedPaper {
  const char* name;
  double width, height;  // points, portrait
};

// The sizes documents come in most, by the names print systems give them, so
// a Letter page asks the printer for its Letter paper rather than a custom size.
constexpr NamedPaper named_papers[] = {
    {"na_letter", 612, 792},     {"na_legal", 612, 1008},        {"na_ledger", 792, 1224},
    {"na_executive", 522, 756},  {"iso_a3", 841.89, 1190.55},    {"iso_a4", 595.28, 841.89},
    {"iso_a5", 419.53, 595.28},  {"iso_a6", 297.64, 419.53},     {"iso_b5", 498.9, 708.66},
    {"jis_b5", 515.91, 728.5},
};

// Larger than any printer's paper (200 inches) is no page size at all.
constexpr double max_side = 14400;

bool is_side(const json& v) {
  return v.is_number() && std::isfinite(v.get<double>()) && v.get<double>() > 0 && v.get<double>() <= max_side;
}

// The upper limit also keeps the later conversion to int in range. 1.0 is refused, as the JSON
// library holds it as a float.
bool is_page_number(const json& v) { return v.is_number_integer() && v.get<long long>() >= 1 && v.get<long long>() <= 1'000'000; }

}  // namespace

// A page of 842 x 595 is landscape; its sorted sides, 595 and 842, lie within 2 points of iso_a4,
// so the result is 595.28 x 841.89 with landscape set. A square page counts as portrait.
PrintPaper paper_for(double width, double height) {
  const bool landscape = width > height;
  const double w = std::min(width, height), h = std::max(width, height);
  for (const auto& paper : named_papers)
    if (std::abs(paper.width - w) <= 2 && std::abs(paper.height - h) <= 2)
      return {paper.name, paper.width, paper.height, landscape};
  return {"", w, h, landscape};
}

std::string print_setup_error(const json& value) {
  if (!value.is_object()) return "the print setup isn't an object";
  if (value.contains("ranges")) {
    const json& ranges = value["ranges"];
    if (!ranges.is_array()) return "the print ranges aren't a list";
    for (const auto& range : ranges) {
      // The size is tested before either element is read. [3, 3] is one page and passes; [5, 2]
      // doesn't.
      if (!range.is_array() || range.size() != 2 || !is_page_number(range[0]) || !is_page_number(range[1]) ||
          range[0].get<long long>() > range[1].get<long long>())
        return "a print range isn't two page numbers in order";
    }
  }
  const bool w = value.contains("width"), h = value.contains("height");
  if (w != h) return "the print paper needs both a width and a height";
  if (w && (!is_side(value["width"]) || !is_side(value["height"]))) return "the print paper's size isn't a page size";
  return "";
}

PrintSetup print_setup_from(const json& value) {
  PrintSetup setup;
  // [2, 5] becomes the pair 1, 4. A missing or empty list leaves no ranges, which means every
  // sheet.
  if (value.contains("ranges"))
    for (const auto& range : value["ranges"]) setup.ranges.emplace_back(range[0].get<int>() - 1, range[1].get<int>() - 1);
  if (value.contains("width")) setup.paper = paper_for(value["width"].get<double>(), value["height"].get<double>());
  return setup;
}

Reply cmd_print_page(const Call& c) {
  auto printed = c.app.print_page(print_setup_from(c.record("setup")));
  if (!printed) return Reply::error(printed.error());
  return Reply::value(json{{"printed", *printed}});
}

}  // namespace vno
