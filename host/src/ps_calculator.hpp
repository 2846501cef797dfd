#pragma once
// PostScript calculator functions (function type 4 of a PDF): one
// procedure, "{ ... }", run on a small stack machine over numbers and
// booleans, with if and ifelse as its only control.
#include <optional>
#include <string_view>
#include <vector>

namespace vno::ps {

// The stack after running `program` (its whole text, braces included) with
// `inputs` pushed in order. Nothing when the text doesn't parse or the run
// fails: an unknown operator, too few operands, a domain error (a square
// root of a negative, a division by zero, an integer operand outside the
// 32-bit range), a non-finite result, or more
// than 100000 steps or 1000 values on the stack.
std::optional<std::vector<double>> run_calculator(std::string_view program,
                                                  const std::vector<double>& inputs);

}  // namespace vno::ps
