// Header parameters of a command call: the input is a list of "name: value"
// lines; every name is read under both rules (each percent-decoded).
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "dispatch.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)vno::percent_decode(text);
  std::vector<vno::Header> headers;
  for (std::size_t start = 0; start <= text.size();) {
    auto end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view line = text.substr(start, end - start);
    const auto colon = line.find(':');
    headers.push_back({std::string(line.substr(0, colon)),
                       colon == std::string_view::npos ? std::string() : std::string(line.substr(colon + 1))});
    start = end + 1;
  }
  for (const auto& h : headers) {
    (void)vno::read_header(headers, h.name, vno::HeaderRule::lenient);
    (void)vno::read_header(headers, h.name, vno::HeaderRule::required);
  }
  return 0;
}
