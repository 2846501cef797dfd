#include "page_boxes.hpp"

#include <algorithm>
#include <cmath>
#include <exception>
#include <filesystem>
#include <optional>
#include <set>
#include <system_error>

#include <qpdf/QPDFObjGen.hh>

#include "dispatch.hpp"
#include "page_tree.hpp"
#include "platform/file_io.hpp"

namespace vno {

namespace {

using Rect = std::array<double, 4>;

// What the renderer shows for a page whose media box is unusable.
constexpr Rect letter_box{0, 0, 612, 792};

// The nearest value of an inheritable key: the page's own, else the first
// one found up its /Parent chain. Only the nearest counts, even when it is
// broken and a parent's would do: that is what the renderer draws by.
std::optional<QPDFObjectHandle> inherited(QPDFObjectHandle dict, const std::string& key) {
  std::set<QPDFObjGen> seen;
  while (dict.isDictionary()) {
    // A page tree whose parents loop ends where it comes round again.
    if (dict.isIndirect() && !seen.insert(dict.getObjGen()).second) break;
    if (dict.hasKey(key)) return dict.getKey(key);
    dict = dict.getKey("/Parent");
  }
  return std::nullopt;
}

// Four numbers spanning an area, corners put in order; else nothing.
// (libqpdf's readers aren't const: the handle is taken by value.)
std::optional<Rect> usable_box(std::optional<QPDFObjectHandle> value) {
  if (!value || !value->isArray() || value->getArrayNItems() != 4) return std::nullopt;
  Rect r{};
  for (int i = 0; i < 4; ++i) {
    QPDFObjectHandle item = value->getArrayItem(i);
    if (!item.isNumber()) return std::nullopt;
    r[static_cast<std::size_t>(i)] = item.getNumericValue();
  }
  if (r[0] > r[2]) std::swap(r[0], r[2]);
  if (r[1] > r[3]) std::swap(r[1], r[3]);
  if (!(r[2] - r[0] > 0 && r[3] - r[1] > 0)) return std::nullopt;
  return r;
}

Rect view_box(QPDFObjectHandle page) {
  const Rect media = usable_box(inherited(page, "/MediaBox")).value_or(letter_box);
  const Rect crop = usable_box(inherited(page, "/CropBox")).value_or(media);
  const Rect both{std::max(crop[0], media[0]), std::max(crop[1], media[1]), std::min(crop[2], media[2]),
                  std::min(crop[3], media[3])};
  // A crop box outside the media box shows the media box.
  if (both[2] - both[0] > 0 && both[3] - both[1] > 0) return both;
  return media;
}

int rotation(QPDFObjectHandle page) {
  auto value = inherited(page, "/Rotate");
  if (!value || !value->isNumber()) return 0;
  double r = value->getNumericValue();
  if (std::fmod(r, 90) != 0) return 0;
  r = std::fmod(r, 360);
  if (r < 0) r += 360;
  return static_cast<int>(r);
}

}  // namespace

std::expected<std::vector<PageBox>, std::string> page_boxes(QPDF& pdf) {
  auto pages = pdf::all_pages(pdf);
  if (!pages) return std::unexpected(pages.error());
  try {
    std::vector<PageBox> boxes;
    for (const auto& page : *pages) boxes.push_back({view_box(page), rotation(page)});
    return boxes;
  } catch (const std::exception& e) {
    return std::unexpected(std::string("Couldn't read the PDF's pages: ") + e.what());
  }
}

Reply cmd_read_page_boxes(const Call& call) {
  const std::filesystem::path path = call.text("path");
  std::error_code ec;
  const auto length = std::filesystem::file_size(path, ec);
  if (ec) return Reply::error(platform::os_error_text(ec.value()));
  auto pdf = pdf::load_pdf_file(path);
  if (!pdf) return Reply::error(pdf.error());
  auto boxes = page_boxes(**pdf);
  if (!boxes) return Reply::error(boxes.error());
  json list = json::array();
  for (const auto& b : *boxes) list.push_back({b.view[0], b.view[1], b.view[2], b.view[3], b.rotate});
  return Reply::value({{"length", length}, {"boxes", std::move(list)}});
}

}  // namespace vno
