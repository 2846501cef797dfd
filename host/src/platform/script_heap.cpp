/*
 * Turns megabytes into bytes and offers them as the default of JSC_forceRAMSize: 512 becomes
 * 536870912.
 */
#include "platform/script_heap.hpp"

#include <string>

#include "platform/env.hpp"

namespace vno::platform {

void bound_script_heap(std::size_t ram_mb) {
  const std::string bytes = std::to_string(ram_mb * 1024 * 1024);
  set_env_default("JSC_forceRAMSize", bytes.c_str());
}

}  // namespace vno::platform
