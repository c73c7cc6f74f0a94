#include "registry/hazard_slots.h"

#include <memory>

#include "platform/process_barrier.h"

namespace corvane::vantor {

namespace {

// Whether readers announce with plain stores (the retiring side issues a
// process barrier before it scans). Read before main as well: until it is
// set, readers use the sequentially consistent form, which is always sound.
const bool g_plain_announcements = ProcessBarrierAvailable();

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

// The record, read on every lookup without the guard of a thread_local that
// has a destructor; the owner below is touched once per thread.
constinit thread_local HazardSlots::Record* t_record = nullptr;

// Takes the thread's record on first use and gives it back at thread exit.
struct RecordOwner {
  HazardSlots::Record* record = TakeRecord();
  ~RecordOwner() {
    t_record = nullptr;
    for (auto& slot : record->slot) slot.store(nullptr, std::memory_order_release);
    record->depth = 0;
    record->owned.store(false, std::memory_order_release);
  }
};

[[gnu::noinline]] HazardSlots::Record* FirstRecord() {
  thread_local RecordOwner owner;
  t_record = owner.record;
  return t_record;
}
}  // namespace

HazardSlots::Record& HazardSlots::Mine() {
  HazardSlots::Record* record = t_record;
  return record != nullptr ? *record : *FirstRecord();
}

void HazardSlots::BeforeScan() noexcept { ProcessBarrier(); }

bool HazardSlots::IsHazard(const void* object) noexcept {
  for (const Record* r = g_records.load(std::memory_order_acquire); r; r = r->next) {
    for (const auto& slot : r->slot) {
      if (slot.load(std::memory_order_seq_cst) == object) return true;
    }
  }
  return false;
}

HazardGuard::HazardGuard() noexcept : record_(&HazardSlots::Mine()), slot_(nullptr) {
  if (record_->depth < HazardSlots::kSlotsPerThread) slot_ = &record_->slot[record_->depth++];
}

void HazardGuard::Set(const void* object) noexcept {
  if (g_plain_announcements) {
    slot_->store(object, std::memory_order_relaxed);
    CompilerBarrier();
  } else {
    slot_->store(object, std::memory_order_seq_cst);
  }
}

void HazardGuard::Clear() noexcept {
  if (slot_ == nullptr) return;
  // A reclaimer's scan after it unpublished an object either sees the slot
  // cleared or is seen by a re-check that follows here (the release orders
  // this thread's use of the object before the reclaimer frees it).
  if (g_plain_announcements) {
    slot_->store(nullptr, std::memory_order_release);
    CompilerBarrier();
  } else {
    slot_->store(nullptr, std::memory_order_seq_cst);
  }
  // Guards live in scopes, so the slot given back is the last one taken.
  --record_->depth;
  slot_ = nullptr;
}

}  // namespace corvane::vantor
