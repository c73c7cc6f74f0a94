#include "platform/thread_slot.h"

#include <cstdint>

#include "platform/thread_word.h"

namespace corvane::vantor {

namespace {

static_assert(kOwnedThreadSlots == 64, "the owned slots are the bits of one word");

std::atomic<uint64_t> g_owned{0};  // bit i: slot i has an owner
std::atomic<size_t> g_next_shared{0};

// Read on every use without the guard of a thread_local that has a
// destructor, one word (one thread-local access): 0 until the thread's first
// use, then Code(slot, owned).
struct SlotCodeTag;
using SlotCode = ThreadWord<SlotCodeTag>;

constexpr size_t Code(size_t slot, bool owned) noexcept {
  return (slot + 1) << 1 | (owned ? 1 : 0);
}
constexpr size_t SlotOf(size_t code) noexcept { return (code >> 1) - 1; }

struct SlotOwner {
  size_t slot = 0;
  bool owned = false;

  SlotOwner() {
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

  // Reads the thread's word, not the fields: with mingw-w64's emulated
  // thread_local a thread's objects are freed before their destructors run.
  ~SlotOwner() {
    const size_t code = SlotCode::Get();
    if ((code & 1) == 0) return;
    // Whatever runs later on this thread (other thread-local destructors)
    // counts in a shared slot: the owned one may have a new owner by then.
    SlotCode::Set(Code(SharedSlot(), false));
    g_owned.fetch_and(~(uint64_t{1} << SlotOf(code)), std::memory_order_release);
  }

  static size_t SharedSlot() noexcept {
    return kOwnedThreadSlots + g_next_shared.fetch_add(1, std::memory_order_relaxed) %
                                   (kThreadSlots - kOwnedThreadSlots);
  }
};

// Returns the thread's code.
[[gnu::noinline]] size_t FirstUse() noexcept {
  thread_local SlotOwner owner;
  const size_t code = Code(owner.slot, owner.owned);
  SlotCode::Set(code);
  return code;
}

}  // namespace

size_t ThreadSlot() noexcept {
  const size_t code = SlotCode::Get();
  return SlotOf(code != 0 ? code : FirstUse());
}

bool ThreadOwnsSlot() noexcept {
  const size_t code = SlotCode::Get();
  return ((code != 0 ? code : FirstUse()) & 1) != 0;
}

}  // namespace corvane::vantor
