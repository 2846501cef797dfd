#pragma once
// The print command: the page asks the webview to print what it shows.
#include "dispatch.hpp"

namespace vno {

// {"printed": bool} once the print operation is over; its failure text otherwise.
Reply cmd_print_page(const Call& c);

}  // namespace vno
