#include "registry/hazard_slots.h"

#include <memory>

#include "platform/process_barrier.h"

namespace corvane::vantor {

namespace {

// The list of every record ever made; a record is added once and stays.
std::atomic<HazardSlots::Record*> g_records{nullptr};

HazardSlots::Record* TakeRecord() {
  for (HazardSlots::Record* r = g_records.load(std::memory_order_acquire); r; r = r->next) {
    bool expected = false;
    if (!r->owned.load(std::memory_order_relaxed) &&
        r->owned.compare_exchange_strong(expected, true, std::memory_order_acquire)) {
      return r;
    }
  }
  // The records live as long as the process: threads that start later reuse
  // them, and a scan may read any of them at any time.
  HazardSlots::Record* fresh = std::make_unique<HazardSlots::Record>().release();
  fresh->owned.store(true, std::memory_order_relaxed);
  HazardSlots::Record* head = g_records.load(std::memory_order_relaxed);
  do {
    fresh->next = head;
  } while (!g_records.compare_exchange_weak(head, fresh, std::memory_order_release,
                                            std::memory_order_relaxed));
  return fresh;
}

}  // namespace

// Whether readers announce with plain stores (the retiring side issues a
// process barrier before it scans). Read before main as well: until it is
// set, readers use the sequentially consistent form, which is always sound.
// VANTOR_PLAIN_SYNC keeps that form throughout (the ThreadSanitizer build:
// the sanitizer does not see the process barrier's ordering).
#if defined(VANTOR_PLAIN_SYNC)
const bool HazardSlots::plain_announcements_ = false;
#else
const bool HazardSlots::plain_announcements_ = ProcessBarrierAvailable();
#endif

HazardSlots::Record* HazardSlots::Keep::Make() { return TakeRecord(); }

// Gives the thread's own record back at the thread's end. Whatever runs
// later on the thread (other thread_local destructors) is lent one.
void HazardSlots::Keep::End(Record* record) noexcept {
  for (auto& slot : record->slot) slot.store(nullptr, std::memory_order_release);
  record->depth = 0;
  record->owned.store(false, std::memory_order_release);
}

HazardSlots::Record& HazardSlots::LentRecord() {
  if (const uintptr_t lent = LentWord::Get()) return *reinterpret_cast<Record*>(lent);
  Record* record = TakeRecord();
  record->lent = true;
  // Nested guards find it through the word; where the system has no slot
  // for it, each outermost guard is lent one of its own.
  LentWord::Set(reinterpret_cast<uintptr_t>(record));
  return *record;
}

void HazardSlots::GiveBackLent(Record& record) noexcept {
  record.lent = false;
  if (LentWord::Get() == reinterpret_cast<uintptr_t>(&record)) LentWord::Set(0);
  record.owned.store(false, std::memory_order_release);
}

void HazardSlots::BeforeScan() noexcept {
  if (plain_announcements_) {
    ProcessBarrier();
  } else {
    std::atomic_thread_fence(std::memory_order_seq_cst);
  }
}

bool HazardSlots::IsHazard(const void* object) noexcept {
  for (const Record* r = g_records.load(std::memory_order_acquire); r; r = r->next) {
    for (const auto& slot : r->slot) {
      if (slot.load(std::memory_order_seq_cst) == object) return true;
    }
  }
  return false;
}

}  // namespace corvane::vantor
