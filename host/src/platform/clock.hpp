#pragma once
// Wall-clock time for ids and timestamps, injectable so tests can freeze it.
#include <cstdint>
#include <functional>

namespace vno::platform {

// Milliseconds since the Unix epoch; 0 when the clock is before 1970.
using Clock = std::function<std::uint64_t()>;

std::uint64_t system_now_ms();
inline Clock system_clock() { return system_now_ms; }

}  // namespace vno::platform
