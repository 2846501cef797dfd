#pragma once
// Runs a catalogue command's handler the way the dispatcher does: its row's
// arguments and header parameters are decoded first, on the calling thread.
#include <gtest/gtest.h>

#include "dispatch.hpp"

namespace vno::testing {

inline Reply run_handler(Handler handler, const Request& request, App& app) {
  for (const CommandSpec& spec : command_catalogue())
    if (spec.handler == handler) return run_command(spec, request, app);
  ADD_FAILURE() << "the handler has no row in the command catalogue";
  return Reply::error("no catalogue row");
}

}  // namespace vno::testing
