// PostScript calculator functions: the first bytes give the inputs, the rest
// is the program.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

#include "ps_calculator.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const std::size_t count = data[0] % 5;
  if (size < 1 + count * sizeof(double)) return 0;
  std::vector<double> inputs(count);
  if (count) std::memcpy(inputs.data(), data + 1, count * sizeof(double));
  const std::size_t at = 1 + count * sizeof(double);
  (void)vno::ps::run_calculator(std::string_view(reinterpret_cast<const char*>(data) + at, size - at), inputs);
  return 0;
}
