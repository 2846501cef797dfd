#include "platform/trace.hpp"

#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace vno::platform {

void trace_mark(std::string_view what, std::string_view detail) {
  // Read once: a mark left in a hot path costs one branch when tracing is off.
  static const bool on = std::getenv("VNO_TRACE_STARTUP") != nullptr;
  if (!on) return;
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  const double ms = static_cast<double>(ts.tv_sec) * 1000.0 + static_cast<double>(ts.tv_nsec) / 1e6;
  std::fprintf(stderr, "vno-trace %.3f %.*s%.*s\n", ms, static_cast<int>(what.size()), what.data(),
               static_cast<int>(detail.size()), detail.data());
}

}  // namespace vno::platform
