#pragma once
// Start-up marks for finding where launch time goes. Off unless the
// environment sets VNO_TRACE_STARTUP; then each mark is one line on the
// standard error stream, "vno-trace <ms since the epoch> <what>", so a probe
// outside the process can line the marks up with its own clock.
#include <string_view>

namespace vno::platform {

// `detail` follows `what` on the line; apart, so that nothing is joined
// while tracing is off.
void trace_mark(std::string_view what, std::string_view detail = {});

}  // namespace vno::platform
