// The process-shared slot lock of shared_memory.h: portable, on atomic words.
#include <atomic>
#include <chrono>
#include <cstdint>

#include "platform/pid_cache.h"
#include "platform/process_liveness.h"
#include "platform/shared_memory.h"

namespace corvane::vantor {

namespace {

constexpr int kReaderWords = 7;

struct SlotWords {
  uint32_t writer;
  uint32_t readers[kReaderWords];
};
static_assert(sizeof(SlotWords) == kSharedSlotLockBytes, "the lock fills its slot");
static_assert(alignof(SlotWords) <= kSharedSlotLockAlign, "the slot's alignment is enough");
static_assert(std::atomic_ref<uint32_t>::required_alignment <= kSharedSlotLockAlign);
static_assert(std::atomic_ref<uint32_t>::is_always_lock_free, "shared between processes");

using Word = std::atomic_ref<uint32_t>;

SlotWords* WordsOf(void* slot) noexcept { return static_cast<SlotWords*>(slot); }

uint32_t Self() noexcept { return static_cast<uint32_t>(CachedProcessId()); }

inline void CpuPause() noexcept {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#elif defined(__aarch64__)
  asm volatile("yield");
#endif
}

// Clears `word` when it still holds the id of a process that is gone; true
// when the word is free afterwards.
bool ClearIfGone(uint32_t& word, uint32_t self) noexcept {
  uint32_t holder = Word(word).load();
  if (holder == 0) return true;
  if (holder == self || !ProcessIsGone(static_cast<int32_t>(holder))) return false;
  // Only this exact stale id: a holder that came in since is kept.
  return Word(word).compare_exchange_strong(holder, 0) || holder == 0;
}

bool ReadersOut(SlotWords* w) noexcept {
  for (uint32_t& r : w->readers) {
    if (Word(r).load() != 0) return false;
  }
  return true;
}

// With the writer word held, after the bounded wait: are the readers out
// once the words of processes that are gone are cleared? On false the
// writer word is given back.
bool FinishExclusive(SlotWords* w, uint32_t self) noexcept {
  bool out = true;
  for (uint32_t& r : w->readers) {
    if (!ClearIfGone(r, self)) out = false;
  }
  if (!out) {
    uint32_t mine = self;
    Word(w->writer).compare_exchange_strong(mine, 0);
  }
  return out;
}

// One attempt at the shared side: a free reader word taken while no writer
// is in.
bool TrySharedOnce(SlotWords* w, uint32_t self) noexcept {
  if (Word(w->writer).load() != 0) return false;
  for (uint32_t& r : w->readers) {
    uint32_t free_word = 0;
    if (!Word(r).compare_exchange_strong(free_word, self)) continue;
    if (Word(w->writer).load() == 0) return true;
    Word(r).store(0);  // a writer came in: it goes first
    return false;
  }
  return false;
}

// Runs `attempt` once, then again without sleeping until it succeeds or
// `limit` has passed.
template <typename Attempt>
bool RetryFor(std::chrono::nanoseconds limit, Attempt attempt) noexcept {
  if (attempt()) return true;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    for (int i = 0; i < 16; ++i) {
      CpuPause();
      if (attempt()) return true;
    }
    if (std::chrono::steady_clock::now() >= deadline) return false;
  }
}

bool TryExclusive(SlotWords* w, uint32_t self, std::chrono::nanoseconds limit) noexcept {
  bool have_writer = false;
  const bool taken = RetryFor(limit, [&] {
    if (!have_writer) {
      uint32_t free_word = 0;
      have_writer = Word(w->writer).compare_exchange_strong(free_word, self);
    }
    return have_writer && ReadersOut(w);
  });
  if (taken) return true;
  if (!have_writer) {
    // The holder may be gone: its word is taken over on exactly its id.
    uint32_t holder = Word(w->writer).load();
    if (holder != 0 && (holder == self || !ProcessIsGone(static_cast<int32_t>(holder)))) {
      return false;
    }
    if (!Word(w->writer).compare_exchange_strong(holder, self)) return false;
  }
  return FinishExclusive(w, self);
}

bool TryShared(SlotWords* w, uint32_t self, std::chrono::nanoseconds limit) noexcept {
  if (RetryFor(limit, [&] { return TrySharedOnce(w, self); })) return true;
  // What the try waited for: a writer or full reader words, maybe of
  // processes that are gone.
  if (!ClearIfGone(w->writer, self)) return false;
  bool any_free = false;
  for (uint32_t& r : w->readers) any_free = ClearIfGone(r, self) || any_free;
  return any_free && TrySharedOnce(w, self);
}

}  // namespace

void ConstructSharedSlotLock(void* slot) noexcept {
  SlotWords* w = WordsOf(slot);
  Word(w->writer).store(0);
  for (uint32_t& r : w->readers) Word(r).store(0);
}

bool TryLockSharedSlot(void* slot, bool exclusive, std::chrono::nanoseconds limit) noexcept {
  SlotWords* w = WordsOf(slot);
  const uint32_t self = Self();
  return exclusive ? TryExclusive(w, self, limit) : TryShared(w, self, limit);
}

void UnlockSharedSlot(void* slot, bool exclusive) noexcept {
  SlotWords* w = WordsOf(slot);
  const uint32_t self = Self();
  if (exclusive) {
    uint32_t mine = self;
    Word(w->writer).compare_exchange_strong(mine, 0);
    return;
  }
  // Shared holders of one process are alike: any word with its id is one of
  // theirs.
  for (uint32_t& r : w->readers) {
    uint32_t mine = self;
    if (Word(r).compare_exchange_strong(mine, 0)) return;
  }
}

bool SharedSlotHeldBy(const void* slot, int32_t pid, bool exclusive) noexcept {
  auto* w = const_cast<SlotWords*>(static_cast<const SlotWords*>(slot));
  const uint32_t id = static_cast<uint32_t>(pid);
  if (exclusive) return id != 0 && Word(w->writer).load() == id;
  for (uint32_t& r : w->readers) {
    if (id != 0 && Word(r).load() == id) return true;
  }
  return false;
}

}  // namespace corvane::vantor
