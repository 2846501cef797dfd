#pragma once
// How much memory the web engine's script heap believes the machine has. It
// sizes the heap's growth between collections by that figure: told of a
// large machine's memory, it lets a heap of a few hundred megabytes double
// before collecting, and paging through a long document leaves the web
// process holding garbage it would have freed on a small machine.
#include <cstddef>

namespace vno::platform {

// The web process's strict memory-pressure line (shell/memory_pressure.hpp):
// the heap grows as if that were all there is, the same on every machine.
inline constexpr std::size_t script_heap_ram_mb = 512;

// Before the web engine loads: tells its script engine (through the
// environment its processes inherit) to size the heap by `ram_mb`. A value
// the user set already stays.
void bound_script_heap(std::size_t ram_mb = script_heap_ram_mb);

}  // namespace vno::platform
