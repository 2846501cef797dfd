#pragma once
// Watches the program's C++ allocations: the largest single request and the
// peak of bytes in use, so a test can show that a hostile file never made
// the code ask for more than a bound (allocating is what does the damage;
// with overcommit the request itself may even succeed).
//
// Include in exactly one file of a test program: it replaces the global
// operator new and delete.
#include <malloc.h>

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <new>

namespace vno::testing::alloc_watch {

inline std::atomic<std::size_t> in_use{0};
inline std::atomic<std::size_t> peak{0};
inline std::atomic<std::size_t> largest{0};

// Starts a measurement: the peak from what is in use now.
inline void reset() {
  peak = in_use.load();
  largest = 0;
}
// Bytes above the level at reset() that were in use at the worst moment.
inline std::size_t peak_since(std::size_t base) {
  const std::size_t p = peak.load();
  return p > base ? p - base : 0;
}

inline void* take(std::size_t n) {
  // A request counts even when it fails (as it does under a memory limit).
  std::size_t seen = largest.load();
  while (n > seen && !largest.compare_exchange_weak(seen, n)) {
  }
  void* p = std::malloc(n ? n : 1);
  if (!p) throw std::bad_alloc();
  const std::size_t now = in_use += malloc_usable_size(p);
  seen = peak.load();
  while (now > seen && !peak.compare_exchange_weak(seen, now)) {
  }
  return p;
}

inline void give(void* p) noexcept {
  if (!p) return;
  in_use -= malloc_usable_size(p);
  std::free(p);
}

}  // namespace vno::testing::alloc_watch

void* operator new(std::size_t n) { return vno::testing::alloc_watch::take(n); }
void* operator new[](std::size_t n) { return vno::testing::alloc_watch::take(n); }
void operator delete(void* p) noexcept { vno::testing::alloc_watch::give(p); }
void operator delete[](void* p) noexcept { vno::testing::alloc_watch::give(p); }
void operator delete(void* p, std::size_t) noexcept { vno::testing::alloc_watch::give(p); }
void operator delete[](void* p, std::size_t) noexcept { vno::testing::alloc_watch::give(p); }

namespace vno::testing {

struct Allocated {
  std::size_t peak;     // most bytes in use at once, above the level before
  std::size_t largest;  // the largest single request
};

// Runs `work` and says what it allocated.
template <class Work>
Allocated allocated_by(Work&& work) {
  const std::size_t base = alloc_watch::in_use.load();
  alloc_watch::reset();
  work();
  return {alloc_watch::peak_since(base), alloc_watch::largest.load()};
}

}  // namespace vno::testing
