#pragma once
// Every page's shown box and rotation, read from the file's page tree alone,
// the way the renderer reads them: a long document's page sizes are known
// without the renderer loading a thousand page objects to report them.
#include <array>
#include <expected>
#include <string>
#include <vector>

#include "command.hpp"
#include "pdf_util.hpp"

namespace vno {

struct Call;

struct PageBox {
  // [x0, y0, x1, y1]: the crop box clipped to the media box, both inherited
  // through the page tree; a box that isn't four numbers with an area falls
  // back (crop box to media box, media box to US Letter).
  std::array<double, 4> view;
  // 0, 90, 180 or 270: inherited, taken modulo 360, and 0 for an angle that
  // isn't a multiple of 90.
  int rotate;
};

// In page order. Error: libqpdf's description of a page tree it can't read.
std::expected<std::vector<PageBox>, std::string> page_boxes(QPDF& pdf);

// {"length": the file's size in bytes, "boxes": [[x0, y0, x1, y1, rotate], ...]}
// for the file at "path"; the size lets the page check it is the file it read.
Reply cmd_read_page_boxes(const Call& call);

}  // namespace vno
