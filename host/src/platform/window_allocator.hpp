#pragma once
// The allocator the web engine's own code uses in the window's process. Its
// default one guards its heap with a lock that spins, calling sched_yield,
// while its page scavenger thread holds it. The window's process receives
// every reply and asset for the page in 8 KB messages, so at start-up its
// main and message threads contend for that lock; on a two-processor machine
// they spin on both processors for up to a second while the web process,
// which draws the first page, waits for a processor. The system allocator
// has no such lock. Only this process takes it: the web and network
// processes keep the engine's hardened heap.

namespace vno::platform {

// The variable the engine's allocator reads when it first allocates.
inline constexpr const char* engine_allocator_env = "Malloc";

// Before the web engine loads, while the process has one thread: asks for
// the system allocator. Returns whether it set the variable (a value the
// user set stays, and is theirs to pass on).
bool use_system_allocator_for_engine();

// Once the engine has made its first allocations and before it starts its
// processes: takes the variable out of the environment they inherit, when
// `set` says it was ours.
void keep_engine_allocator_to_this_process(bool set);

}  // namespace vno::platform
