/*
 * Reads the system clock in milliseconds, clamping negative counts that would wrap when unsigned.
 */
#include "platform/clock.hpp"

#include <chrono>

namespace vno::platform {

std::uint64_t system_now_ms() {
  using namespace std::chrono;
  auto ms = duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

}  // namespace vno::platform
