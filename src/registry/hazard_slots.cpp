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
const bool HazardSlots::plain_announcements_ = ProcessBarrierAvailable();
constinit thread_local HazardSlots::Record* HazardSlots::t_record_ = nullptr;
constinit thread_local bool HazardSlots::t_record_gone_ = false;

// Takes the thread's record on first use and gives it back at thread exit.
struct HazardSlots::RecordOwner {
  Record* record = TakeRecord();
  ~RecordOwner() {
    t_record_ = nullptr;
    t_record_gone_ = true;
    for (auto& slot : record->slot) slot.store(nullptr, std::memory_order_release);
    record->depth = 0;
    record->owned.store(false, std::memory_order_release);
  }
};

HazardSlots::Record& HazardSlots::FirstRecord() {
  if (t_record_gone_) {
    // Later in the thread's end (another thread_local destructor): a record
    // for as long as this call's guards last; the given-back one may have a
    // new owner already.
    Record* lent = TakeRecord();
    lent->lent = true;
    t_record_ = lent;
    return *lent;
  }
  thread_local RecordOwner owner;
  t_record_ = owner.record;
  return *t_record_;
}

void HazardSlots::GiveBackLent(Record& record) noexcept {
  record.lent = false;
  t_record_ = nullptr;
  record.owned.store(false, std::memory_order_release);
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

}  // namespace corvane::vantor
