/*
 * Runs small PostScript calculator programs through run_calculator and checks either the whole
 * stack left behind or that the run fails. One test covers results of integer operators on
 * operands they accept, the other operands that are out of range, not a number or zero divisors.
 */
#include "ps_calculator.hpp"

#include <cmath>
#include <optional>
#include <vector>

#include <gtest/gtest.h>

namespace vno::ps {
namespace {

TEST(PsCalculator, IntegerOperationsWithinTheirRange) {
  struct Case { const char* name; const char* program; std::vector<double> stack; };
  // Stacks are listed bottom first. In the last row "2 copy" gives 1 2 3 2 3, "4 index" adds the 1
  // from the bottom, and "5 1 roll" moves it below the other four: 1 1 2 3 2 3. Shifting -1 right
  // by 28 gives 15, so zeros come in from the left.
  const Case cases[] = {
      {"idiv truncates", "{ 7 2 idiv -7 2 idiv }", {3, -3}},
      {"mod keeps the dividend's sign", "{ 7 3 mod -7 3 mod }", {1, -1}},
      {"reals are truncated first", "{ 7.9 2.5 idiv }", {3}},
      {"lowest integer over -1", "{ -2147483648 -1 idiv -2147483648 -1 mod }", {2147483648.0, 0}},
      {"bitwise", "{ 12 10 and 12 10 or 12 10 xor }", {8, 14, 6}},
      {"shifts are 32-bit", "{ 1 31 bitshift 1 32 bitshift -1 -28 bitshift 8 -2 bitshift }",
       {-2147483648.0, 0, 15, 2}},
      {"copy index roll", "{ 1 2 3 2 copy 4 index 5 1 roll }", {1, 1, 2, 3, 2, 3}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto out = run_calculator(c.program, {});
    ASSERT_TRUE(out.has_value());
    EXPECT_EQ(*out, c.stack);
  }
}

TEST(PsCalculator, IntegerOperandsOutsideTheRangeFailTheRun) {
  // 1e300 converted to a 64-bit integer is its lowest value, and that over
  // -1 traps the whole program.
  for (const char* program : {
           "{ 1e300 -1 idiv }", "{ 1e300 -1 mod }", "{ -1e300 -1 idiv }", "{ 2147483648 -1 idiv }",
           "{ 1 1e300 idiv }", "{ 1e300 1 and }", "{ 1 1e300 bitshift }", "{ 1e300 1 xor }",
           "{ 1 2 3 1e300 copy }", "{ 1 2 3 1e300 index }", "{ 1 2 3 3 1e300 roll }",
           "{ 1 2 3 1e300 1 roll }", "{ 5 0 idiv }", "{ 5 0.5 mod }",
       }) {
    // "5 0.5 mod" fails as a division by zero, since 0.5 is truncated to 0 first.
    SCOPED_TRACE(program);
    EXPECT_FALSE(run_calculator(program, {}).has_value());
  }
  // A NaN input, which no PDF number gives but a caller's arithmetic can.
  EXPECT_FALSE(run_calculator("{ 1 idiv }", {std::nan("")}).has_value());
  // The input lies below the 1, so the NaN is roll's element count here and was idiv's dividend
  // above.
  EXPECT_FALSE(run_calculator("{ 1 roll }", {std::nan("")}).has_value());
}

}  // namespace
}  // namespace vno::ps
