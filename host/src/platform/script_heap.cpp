#include "platform/script_heap.hpp"

#include <stdlib.h>

#include <string>

namespace vno::platform {

void bound_script_heap(std::size_t ram_mb) {
  const std::string bytes = std::to_string(ram_mb * 1024 * 1024);
  ::setenv("JSC_forceRAMSize", bytes.c_str(), 0);
}

}  // namespace vno::platform
