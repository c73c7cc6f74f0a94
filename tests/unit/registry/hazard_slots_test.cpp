// Hazard slots late in a thread's end: once the thread's record was given
// back, a guard made from another thread_local destructor announces in a
// record owned by this thread for as long as the guard lasts.
#include "registry/hazard_slots.h"

#include <gtest/gtest.h>

#include <thread>

namespace corvane::vantor {
namespace {

struct Seen {
  bool owned_by_guard = false;
  bool announced = false;
  bool nested_in_same_record = false;
  bool owned_after_inner_guard = false;
  bool given_back_after_outer_guard = false;
};

// What the destructor below saw. Not a field of it: with mingw-w64's
// emulated thread_local a thread_local object's own storage may be freed
// before its destructor runs.
Seen* g_seen = nullptr;

// Made before the thread's record, so destroyed after it was given back.
struct GuardsAtThreadEnd {
  ~GuardsAtThreadEnd() {
    Seen* const seen = g_seen;
    const int object = 0;
    HazardSlots::Record* record = nullptr;
    {
      HazardGuard outer;
      outer.Set(&object);
      record = &HazardSlots::Mine();
      seen->owned_by_guard = record->owned.load();
      HazardSlots::BeforeScan();
      seen->announced = HazardSlots::IsHazard(&object);
      {
        HazardGuard inner;
        seen->nested_in_same_record = &HazardSlots::Mine() == record && inner.Valid();
      }
      seen->owned_after_inner_guard = record->owned.load();
    }
    seen->given_back_after_outer_guard = !record->owned.load();
  }
};

TEST(HazardSlotsTest, AGuardAfterTheThreadGaveItsRecordBackUsesARecordOfItsOwn) {
  Seen seen;
  g_seen = &seen;
  std::thread([&] {
    thread_local GuardsAtThreadEnd late;
    (void)late;
    const int object = 0;
    HazardGuard early;  // takes the thread's record, after `late`
    early.Set(&object);
  }).join();
  EXPECT_TRUE(seen.owned_by_guard);
  EXPECT_TRUE(seen.announced);
  EXPECT_TRUE(seen.nested_in_same_record);
  EXPECT_TRUE(seen.owned_after_inner_guard);
  EXPECT_TRUE(seen.given_back_after_outer_guard);
}

}  // namespace
}  // namespace corvane::vantor
