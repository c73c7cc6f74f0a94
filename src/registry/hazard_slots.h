// Per-thread hazard slots: how a reader announces which shared object it is
// using without writing anything another thread writes.
//
// Every thread that reads gets one record of its own (a cache line, taken on
// its first read and handed back when the thread ends). A reader stores the
// address it is about to use in a free slot of its record, checks that the
// object is still published, uses it, and clears the slot. Whoever retires an
// object first unpublishes it, then frees it only once no slot of any record
// holds its address. Where the kernel offers a process-wide barrier
// (platform/process_barrier.h), a reader's announcement is a plain store and
// the retiring side pays for the ordering; otherwise the announcement is a
// sequentially consistent store (VANTOR_PLAIN_SYNC keeps to that form).
// The plain stores pay: bench_hot_paths gives 115 ns a cache hit on one
// thread against 135 ns with sequentially consistent announcements (side by
// side, two runs). Records are never freed: a thread that starts later
// reuses one given back, so their number is the largest number of threads
// that ever read at once.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "platform/thread_kept.h"
#include "platform/thread_word.h"

namespace corvane::vantor {

class HazardSlots {
 public:
  static constexpr size_t kSlotsPerThread = 4;

  struct alignas(64) Record {
    std::atomic<const void*> slot[kSlotsPerThread] = {};
    std::atomic<bool> owned{false};
    Record* next = nullptr;  // set once, before the record is published
    size_t depth = 0;        // slots in use; only the owning thread touches it
    // Taken for the outermost guard only, by a thread whose own record was
    // given back at its end already; given back with that guard.
    bool lent = false;
  };

  // The calling thread's record.
  static Record& Mine() {
    if (Record* own = OwnRecord::Get()) [[likely]]
      return *own;
    return LentRecord();
  }
  // Whether announcements are plain stores (see above); fixed before main.
  static bool PlainAnnouncements() noexcept { return plain_announcements_; }

  // Orders every reader's announcements before the scans that follow: call
  // once after unpublishing and before IsHazard.
  static void BeforeScan() noexcept;
  // True when some thread's slot holds `object`. Call after the object has
  // been unpublished, and after BeforeScan.
  static bool IsHazard(const void* object) noexcept;
  // Gives back a lent record once its last guard is gone.
  static void GiveBackLent(Record& record) noexcept;

  // How a thread's own record is kept (ThreadKept): taken from the list on
  // its first read, given back (not freed) at its end.
  struct Keep {
    static Record* Make();
    static void End(Record* record) noexcept;
  };

 private:
  using OwnRecord = ThreadKept<Record, Keep>;
  // A record for the guards of a thread that has none of its own: later in
  // its end, or where the system had no thread slot for the word. It lasts
  // as long as those guards (the one given back may have a new owner already).
  [[gnu::noinline]] static Record& LentRecord();
  // The lent record while its guards last, else 0.
  struct LentTag;
  using LentWord = ThreadWord<LentTag>;
  static const bool plain_announcements_;
};

// Announces `object` in one slot of the calling thread's record for the
// lifetime of the guard; `Set` may be called again to announce another
// object in the same slot (a reader re-reading a pointer that moved).
class HazardGuard {
 public:
  HazardGuard() noexcept : record_(&HazardSlots::Mine()), slot_(nullptr) {
    if (record_->depth < HazardSlots::kSlotsPerThread) slot_ = &record_->slot[record_->depth++];
  }
  ~HazardGuard() { Clear(); }
  HazardGuard(const HazardGuard&) = delete;
  HazardGuard& operator=(const HazardGuard&) = delete;
  // The slot moves along (on the same thread); the source gives nothing back.
  HazardGuard(HazardGuard&& other) noexcept : record_(other.record_), slot_(other.slot_) {
    other.slot_ = nullptr;
  }

  // False when the thread already uses every slot (no slot was taken).
  bool Valid() const noexcept { return slot_ != nullptr; }
  // Ordered before a re-check of the publication that follows (together with
  // the retiring side's BeforeScan).
  void Set(const void* object) noexcept {
    if (HazardSlots::PlainAnnouncements()) {
      slot_->store(object, std::memory_order_relaxed);
      std::atomic_signal_fence(std::memory_order_seq_cst);
    } else {
      slot_->store(object, std::memory_order_seq_cst);
    }
  }
  // Gives the slot back. A reclaimer's scan after it unpublished an object
  // either sees the slot cleared or is seen by a re-check that follows (the
  // release orders this thread's use of the object before it is freed).
  void Clear() noexcept {
    if (slot_ == nullptr) return;
    if (HazardSlots::PlainAnnouncements()) {
      slot_->store(nullptr, std::memory_order_release);
      std::atomic_signal_fence(std::memory_order_seq_cst);
    } else {
      slot_->store(nullptr, std::memory_order_seq_cst);
    }
    // Guards live in scopes, so the slot given back is the last one taken.
    if (--record_->depth == 0 && record_->lent) [[unlikely]] {
      HazardSlots::GiveBackLent(*record_);
    }
    slot_ = nullptr;
  }

 private:
  HazardSlots::Record* record_;
  std::atomic<const void*>* slot_;
};

}  // namespace corvane::vantor
