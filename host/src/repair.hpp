#pragma once
// A damaged PDF rewritten by libqpdf, for the save's build when its own
// reader can't take the file the viewer shows: libqpdf rebuilds a broken
// cross-reference table from the objects themselves, and the rewrite names
// the catalog and page-tree nodes by their types, as every reader expects.
#include <expected>
#include <string>
#include <string_view>

#include "command.hpp"

namespace vno {

struct Call;

// The document written anew, every object it holds kept; a file encrypted
// with an empty user password comes out plain. Error: why it can't be read.
std::expected<std::string, std::string> repair_pdf(std::string_view pdf);

// The raw-body command: the PDF's bytes in, the rewritten bytes out.
Reply cmd_repair_pdf(const Call& call);

}  // namespace vno
