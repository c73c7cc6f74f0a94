#include "platform/thread_slot.h"

#include <cstdint>

#include "platform/thread_kept.h"

namespace corvane::vantor {

namespace {

static_assert(kOwnedThreadSlots == 64, "the owned slots are the bits of one word");

std::atomic<uint64_t> g_owned{0};  // bit i: slot i has an owner
std::atomic<size_t> g_next_shared{0};

size_t SharedSlot() noexcept {
  return kOwnedThreadSlots +
         g_next_shared.fetch_add(1, std::memory_order_relaxed) % (kThreadSlots - kOwnedThreadSlots);
}

// The thread's slot, claimed on its first use and given back at its end
// (ThreadKept: on the heap, reached through the thread's word).
struct SlotOwner {
  size_t slot = 0;
  bool owned = false;

  SlotOwner() noexcept {
    uint64_t taken = g_owned.load(std::memory_order_relaxed);
    while (taken != ~uint64_t{0}) {
      const int free_bit = __builtin_ctzll(~taken);
      if (g_owned.compare_exchange_weak(taken, taken | (uint64_t{1} << free_bit),
                                        std::memory_order_acquire, std::memory_order_relaxed)) {
        slot = static_cast<size_t>(free_bit);
        owned = true;
        return;
      }
    }
    slot = SharedSlot();
  }
  // Whatever runs later on this thread (other thread-local destructors)
  // finds no owner and counts in a shared slot: the owned one may have a
  // new owner by then.
  ~SlotOwner() {
    if (owned) g_owned.fetch_and(~(uint64_t{1} << slot), std::memory_order_release);
  }
};

}  // namespace

size_t ThreadSlot() noexcept {
  const SlotOwner* owner = ThreadKept<SlotOwner>::Get();
  return owner != nullptr ? owner->slot : SharedSlot();
}

bool ThreadOwnsSlot() noexcept {
  const SlotOwner* owner = ThreadKept<SlotOwner>::Get();
  return owner != nullptr && owner->owned;
}

}  // namespace corvane::vantor
