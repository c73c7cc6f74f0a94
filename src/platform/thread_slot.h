// Per-thread slots for tables that each thread writes in a line of its own
// (reader counts, statistics, search hints).
//
// A thread is given one of kThreadSlots slots on its first use (kept with
// ThreadKept, platform/thread_kept.h). The first
// kOwnedThreadSlots of them have one owner each: claimed on a thread's first
// use and given back when it ends. Only the owner writes the counters in its
// slot, so they need no atomic read-modify-write (a cache hit counts four:
// bench_hot_paths gives 115 ns a hit on one thread against 131 ns with
// atomic additions, side by side; VANTOR_PLAIN_SYNC uses those). A thread that finds every
// owned slot taken shares one of the others, round robin, and counts with
// atomic additions.
#pragma once

#include <atomic>
#include <cstddef>

namespace corvane::vantor {

inline constexpr size_t kOwnedThreadSlots = 64;
inline constexpr size_t kThreadSlots = 2 * kOwnedThreadSlots;

// The calling thread's slot, in [0, kThreadSlots); the same for the thread's
// life, but for what runs after its slot was given back at its end (then a
// shared one).
size_t ThreadSlot() noexcept;

// True while the calling thread is its slot's only user.
bool ThreadOwnsSlot() noexcept;

// Whether a slot's owner updates its counters with a plain load and store
// instead of an atomic read-modify-write; not with VANTOR_PLAIN_SYNC.
#if defined(VANTOR_PLAIN_SYNC)
inline constexpr bool kOwnerStoresPlainly = false;
#else
inline constexpr bool kOwnerStoresPlainly = true;
#endif

// Adds `n` to a counter of the calling thread's slot; `owned` is
// ThreadOwnsSlot(). Readers on other threads load it relaxed.
template <typename T>
inline void AddToSlotCounter(std::atomic<T>& counter, T n, bool owned) noexcept {
  if (kOwnerStoresPlainly && owned) {
    counter.store(counter.load(std::memory_order_relaxed) + n, std::memory_order_relaxed);
  } else {
    counter.fetch_add(n, std::memory_order_relaxed);
  }
}

}  // namespace corvane::vantor
