/*
 * Parses a calculator procedure into a tree of nodes and runs it against a stack of doubles.
 * run_calculator consumes the opening brace, parse_calc builds a nested body for each inner
 * procedure, and Calculator::run walks the tree, recursing into the branch a condition picks.
 * Operators take their operands through the shared fields a_ and b_, which the next pop
 * overwrites. A failure at any depth is passed up and drops the whole result.
 */
#include "ps_calculator.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <string>

namespace vno::ps {

namespace {

struct CalcNode {
  enum Kind { number, op, proc } kind = number;
  double value = 0;
  std::string name;
  std::vector<CalcNode> body;
};

// `pos` is shared by the nested calls: each returns with it just past its own closing brace, where
// the caller carries on. The depth limit also bounds the recursion in run, which only descends
// into bodies built here.
std::optional<std::vector<CalcNode>> parse_calc(std::string_view text, std::size_t& pos, int depth) {
  if (depth > 32) return std::nullopt;
  std::vector<CalcNode> out;
  while (pos < text.size()) {
    const char c = text[pos];
    if (std::isspace(static_cast<unsigned char>(c))) { ++pos; continue; }
    if (c == '{') {
      ++pos;
      auto body = parse_calc(text, pos, depth + 1);
      if (!body) return std::nullopt;
      CalcNode node;
      node.kind = CalcNode::proc;
      node.body = std::move(*body);
      out.push_back(std::move(node));
      continue;
    }
    if (c == '}') { ++pos; return out; }
    std::size_t end = pos;
    while (end < text.size() && !std::isspace(static_cast<unsigned char>(text[end])) && text[end] != '{' &&
           text[end] != '}')
      ++end;
    std::string word(text.substr(pos, end - pos));
    pos = end;
    CalcNode node;
    double v = 0;
    // from_chars takes no leading plus sign, so it is stepped over. A word that isn't a number to
    // its last character, such as "2add", becomes an operator name and fails only if the run
    // reaches it.
    const char* first = word.data() + (word.starts_with('+') ? 1 : 0);
    auto [ptr, ec] = std::from_chars(first, word.data() + word.size(), v);
    if (ec == std::errc() && ptr == word.data() + word.size()) {
      node.value = v;
    } else {
      node.kind = CalcNode::op;
      node.name = std::move(word);
    }
    out.push_back(std::move(node));
  }
  // The text ran out before the closing brace, as in "{ 1 2", so a procedure is incomplete.
  return depth == 0 ? std::optional(std::move(out)) : std::nullopt;
}

class Calculator {
 public:
  std::vector<double> stack;

  bool run(const std::vector<CalcNode>& program) {
    for (std::size_t i = 0; i < program.size(); ++i) {
      // steps_ is a member, so nested bodies count towards the same limit. The stack is measured
      // before each node, so one copy can pass 1000 until the next check.
      if (++steps_ > 100000 || stack.size() > 1000) return false;
      const CalcNode& n = program[i];
      if (n.kind == CalcNode::number) {
        stack.push_back(n.value);
      } else if (n.kind == CalcNode::proc) {
        // Procedures only appear as the operands of if and ifelse.
        if (i + 1 < program.size() && program[i + 1].kind == CalcNode::op && program[i + 1].name == "if") {
          if (!pop1()) return false;
          if (a_ != 0 && !run(n.body)) return false;
          ++i;
        } else if (i + 2 < program.size() && program[i + 1].kind == CalcNode::proc &&
                   program[i + 2].kind == CalcNode::op && program[i + 2].name == "ifelse") {
          if (!pop1()) return false;
          // The branch is chosen from a_ before the nested run overwrites it.
          if (!run(a_ != 0 ? n.body : program[i + 1].body)) return false;
          i += 2;
        } else {
          return false;
        }
      } else if (!op(n.name)) {
        return false;
      }
    }
    return true;
  }

 private:
  double a_ = 0, b_ = 0;
  int steps_ = 0;

  bool pop1() {
    if (stack.empty()) return false;
    a_ = stack.back();
    stack.pop_back();
    return true;
  }
  // The top value goes to b_ and the one under it to a_, so "7 2 sub" computes 7 - 2.
  bool pop2() {
    if (stack.size() < 2) return false;
    b_ = stack.back();
    stack.pop_back();
    a_ = stack.back();
    stack.pop_back();
    return true;
  }
  // Overflow and undefined results of the arithmetic stop here: "10 400 exp" gives infinity and
  // "-8 0.5 exp" NaN, and both fail the run.
  bool push(double v) {
    if (!std::isfinite(v)) return false;
    stack.push_back(v);
    return true;
  }
  // Integer operands (reals are truncated) must lie in PostScript's range:
  // a real such as 1e300 would convert to the lowest 64-bit value, and
  // dividing that by -1 traps. Within 32 bits every product of the
  // operations below fits in 64.
  static std::optional<long long> whole(double v) {
    if (!(v >= -2147483648.0 && v <= 2147483647.0)) return std::nullopt;  // also NaN
    return static_cast<long long>(v);
  }
  bool whole2(long long& a, long long& b) const {
    auto x = whole(a_), y = whole(b_);
    if (!x || !y) return false;
    a = *x;
    b = *y;
    return true;
  }

  // Operators are grouped by how many operands they pop. An unknown name falls through to the
  // two-operand group and fails there, either for want of operands or at the final return.
  bool op(const std::string& o) {
    if (o == "true") return push(1);
    if (o == "false") return push(0);
    // one operand
    if (o == "abs" || o == "neg" || o == "ceiling" || o == "floor" || o == "round" || o == "truncate" ||
        o == "sqrt" || o == "sin" || o == "cos" || o == "ln" || o == "log" || o == "cvi" || o == "cvr" ||
        o == "not") {
      if (!pop1()) return false;
      const double pi = 3.14159265358979323846;
      if (o == "abs") return push(std::fabs(a_));
      if (o == "neg") return push(-a_);
      if (o == "ceiling") return push(std::ceil(a_));
      if (o == "floor") return push(std::floor(a_));
      // Halves go up, towards positive infinity: 2.5 gives 3 and -2.5 gives -2.
      if (o == "round") return push(std::floor(a_ + 0.5));
      if (o == "truncate" || o == "cvi") return push(std::trunc(a_));
      if (o == "sqrt") return a_ >= 0 && push(std::sqrt(a_));
      if (o == "sin") return push(std::sin(a_ * pi / 180));
      if (o == "cos") return push(std::cos(a_ * pi / 180));
      if (o == "ln") return a_ > 0 && push(std::log(a_));
      if (o == "log") return a_ > 0 && push(std::log10(a_));
      if (o == "cvr") return push(a_);
      return push(a_ == 0 ? 1 : 0);  // not (booleans as 0 and 1)
    }
    if (o == "dup") {
      if (stack.empty()) return false;
      return push(stack.back());
    }
    if (o == "pop") return pop1();
    if (o == "exch") {
      if (!pop2()) return false;
      return push(b_) && push(a_);
    }
    if (o == "copy" || o == "index") {
      if (!pop1()) return false;
      const auto count = whole(a_);
      if (!count) return false;
      const long long n = *count;
      if (n < 0 || static_cast<std::size_t>(n) > stack.size()) return false;
      if (o == "index") {
        // `0 index` copies the top value, so n must be below the stack size, while copy may take
        // the whole stack.
        if (static_cast<std::size_t>(n) >= stack.size()) return false;
        return push(stack[stack.size() - 1 - static_cast<std::size_t>(n)]);
      }
      const std::size_t from = stack.size() - static_cast<std::size_t>(n);
      // Read by position, since growing the vector would invalidate iterators. With 1 2 3 on the
      // stack, `2 copy` starts at position 1 and leaves 1 2 3 2 3.
      for (std::size_t k = 0; k < static_cast<std::size_t>(n); ++k) stack.push_back(stack[from + k]);
      return true;
    }
    if (o == "roll") {
      long long n = 0, j = 0;
      if (!pop2() || !whole2(n, j)) return false;
      if (n < 0 || static_cast<std::size_t>(n) > stack.size()) return false;
      // Must come before the remainder below, which would divide by zero.
      if (n == 0) return true;
      // Brings a shift of either sign into 0 to n - 1. For 1 2 3 and `3 -1 roll` it is 2, and the
      // rotation leaves 2 3 1; `3 1 roll` leaves 3 1 2.
      const long long shift = ((j % n) + n) % n;
      std::rotate(stack.end() - n, stack.end() - shift, stack.end());
      return true;
    }
    // two operands
    if (!pop2()) return false;
    if (o == "add") return push(a_ + b_);
    if (o == "sub") return push(a_ - b_);
    if (o == "mul") return push(a_ * b_);
    if (o == "div") return b_ != 0 && push(a_ / b_);
    if (o == "idiv" || o == "mod") {
      long long x = 0, y = 0;
      if (!whole2(x, y) || y == 0) return false;
      // Both round towards zero, so -7 and 2 give -3 for idiv and -1 for mod.
      return push(static_cast<double>(o == "idiv" ? x / y : x % y));
    }
    if (o == "exp") return push(std::pow(a_, b_));
    if (o == "atan") {
      double deg = std::atan2(a_, b_) * 180 / 3.14159265358979323846;
      // atan2 answers between -180 and 180 degrees; negative angles move up a full turn, so "-1 0
      // atan" gives 270.
      if (deg < 0) deg += 360;
      return push(deg);
    }
    if (o == "eq") return push(a_ == b_);
    if (o == "ne") return push(a_ != b_);
    if (o == "gt") return push(a_ > b_);
    if (o == "ge") return push(a_ >= b_);
    if (o == "lt") return push(a_ < b_);
    if (o == "le") return push(a_ <= b_);
    if (o == "and" || o == "or" || o == "xor" || o == "bitshift") {
      long long x = 0, y = 0;
      if (!whole2(x, y)) return false;
      if (o == "and") return push(static_cast<double>(x & y));
      if (o == "or") return push(static_cast<double>(x | y));
      if (o == "xor") return push(static_cast<double>(x ^ y));
      // Shifted as the 32-bit integer it is; bits shifted out are gone.
      const auto bits = static_cast<std::uint32_t>(x);
      // Shifting a 32-bit value by 32 or more is undefined in C++, so these counts are answered
      // first. Right shifts fill with zeros: "-1 -28 bitshift" gives 15.
      if (y >= 32 || y <= -32) return push(0);
      const std::uint32_t shifted = y >= 0 ? bits << y : bits >> -y;
      return push(static_cast<double>(static_cast<std::int32_t>(shifted)));
    }
    return false;
  }
};

}  // namespace

std::optional<std::vector<double>> run_calculator(std::string_view program,
                                                  const std::vector<double>& inputs) {
  std::size_t pos = 0;
  while (pos < program.size() && std::isspace(static_cast<unsigned char>(program[pos]))) ++pos;
  if (pos >= program.size() || program[pos] != '{') return std::nullopt;
  ++pos;
  // Depth starts at 1 because the outer brace is already consumed, which makes its closing brace
  // compulsory.
  auto parsed = parse_calc(program, pos, 1);
  if (!parsed) return std::nullopt;
  Calculator calc;
  // The last input is on top: inputs 0.25 and 0.5 with "{exch sub}" give 0.25. The result is the
  // entire remaining stack, bottom first, with no check of its size.
  calc.stack = inputs;
  if (!calc.run(*parsed)) return std::nullopt;
  return std::move(calc.stack);
}

}  // namespace vno::ps
