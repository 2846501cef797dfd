#pragma once
// The print command: the page asks the webview to print what it shows, with
// the system print dialog opened on the pages and the paper the page chose.
#include "dispatch.hpp"
#include "print_setup.hpp"

namespace vno {

// The `setup` argument: {"ranges": [[first, last], ...] one-based and
// inclusive, optional; "width", "height": the first printed page in points
// as shown, optional together}. The mismatch text, or empty when it reads.
std::string print_setup_error(const json& value);
// The setup of a value print_setup_error accepts.
PrintSetup print_setup_from(const json& value);
// The standard paper of w x h points in either orientation (within 2 points),
// else a paper of that size.
PrintPaper paper_for(double width, double height);

// {"printed": bool} once the print operation is over; its failure text otherwise.
Reply cmd_print_page(const Call& c);

}  // namespace vno
