#include "print_page.hpp"

#include "app.hpp"

namespace vno {

Reply cmd_print_page(const Call& c) {
  auto printed = c.app.print_page();
  if (!printed) return Reply::error(printed.error());
  return Reply::value(json{{"printed", *printed}});
}

}  // namespace vno
