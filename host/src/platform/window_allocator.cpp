/*
 * Sets the engine's allocator variable as a default, and later unsets it only if that default took
 * effect.
 */
#include "platform/window_allocator.hpp"

#include <stdlib.h>

#include "platform/env.hpp"

namespace vno::platform {

bool use_system_allocator_for_engine() { return set_env_default(engine_allocator_env, "1"); }

void keep_engine_allocator_to_this_process(bool set) {
  if (set) ::unsetenv(engine_allocator_env);
}

}  // namespace vno::platform
