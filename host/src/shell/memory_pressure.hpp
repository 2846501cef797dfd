#pragma once
// When the web engine's processes give memory back. By default they only
// start at a third of the machine's memory (up to 3 GB), so paging through
// a long document leaves the web process holding every cache and every
// allocation it ever made. Ours start early, and never end a process.
#include <webkit2/webkit2.h>

#include "platform/script_heap.hpp"

namespace vno::shell {

struct MemoryPressure {
  unsigned limit_mb;
  double conservative;  // fraction of the limit: caches and garbage go
  double strict;        // fraction of the limit: compiled code and every cache go too
  double kill;          // 0: a big document is never a reason to end the web process
  double poll_seconds;
};

// Conservative from about 200 MB, which a long document reaches after some
// paging; strict from 512 MB. Measured every few seconds: each measurement
// reads the process's memory map, so not much more often.
inline constexpr MemoryPressure memory_pressure{1024, 0.2, 0.5, 0, 5};

// WebKit ignores thresholds out of this order, and would then keep its defaults.
static_assert(0 < memory_pressure.conservative && memory_pressure.conservative < memory_pressure.strict &&
              memory_pressure.strict < 1);
static_assert(memory_pressure.kill == 0);
static_assert(memory_pressure.poll_seconds > 0);
// The script heap grows as if the strict line were the machine's memory.
static_assert(platform::script_heap_ram_mb == memory_pressure.limit_mb * memory_pressure.strict);

// Applies the settings to the network processes started from now on and
// returns a web context whose web processes follow them.
WebKitWebContext* new_web_context_with_memory_pressure(WebKitWebsiteDataManager* manager);

}  // namespace vno::shell
