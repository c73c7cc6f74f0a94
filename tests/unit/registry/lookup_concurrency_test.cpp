// Lookups that write nothing shared against removals and creations: a
// removal is never held up by threads calling the handle, an object goes
// exactly once and only after its last caller, and making a service object
// leaves the table free for every other call.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <memory>
#include <thread>
#include <vector>

#include "config/vt_configure.h"
#include "registry/global_object_accessor.h"
#include "service/vtd.h"
#include "support/latch.h"
#include "vantorlib.h"

namespace corvane::vantor {
namespace {

// A no-socket service object that counts its destruction.
class CountedVTD : public VTD {
 public:
  CountedVTD(int32_t engine_type, uint32_t operation_type, std::atomic<int>* destroyed)
      : VTD(engine_type, operation_type), destroyed_(destroyed) {}
  ~CountedVTD() override { destroyed_->fetch_add(1); }

 private:
  std::atomic<int>* destroyed_;
};

CGlobalObjectAccessor::VTDFactory CountingFactory(std::atomic<int>* destroyed) {
  return [destroyed](int32_t e, uint32_t o) -> std::shared_ptr<VTD> {
    return std::make_shared<CountedVTD>(e, o, destroyed);
  };
}

vtFileKeysV1 Keys() {
  static const uint8_t digest[VTDL_DIGEST_SIZE] = {1, 2, 3};
  return vtFileKeysV1{VTDL_FILE_KEYS_VERSION_1, 1, 2, 3, digest, digest, "engine"};
}

TEST(LookupConcurrencyTest, RemovalIsNotHeldUpBy64ThreadsCallingAStoppedHandle) {
  std::atomic<int> destroyed{0};
  CGlobalObjectAccessor registry(CountingFactory(&destroyed));
  uint32_t id = 0;
  ASSERT_EQ(registry.CreateVTDHandle(VTDL_FILE, VTDL_NO_SOCKET, &id), VTDL_OK);
  {
    auto vtd = registry.FindVTD(id);
    ASSERT_TRUE(vtd);
    // In memory only: no cache file is left behind.
    ASSERT_EQ(vtd->Config()->SetInteger(VTDL_CONFIG_KEY_ENABLE_CACHE, 0), VTDL_OK);
    ASSERT_EQ(vtd->Initialize(), VTDL_OK);
    ASSERT_EQ(vtd->SetStopEvent(), VTDL_OK);
  }

  constexpr int kThreads = 64;
  support::Latch calling(kThreads);
  std::atomic<int> unexpected{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      const vtFileKeysV1 keys = Keys();
      const uint8_t input[4] = {1, 2, 3, 4};
      bool first = true;
      // Calls until the handle is gone: a removal that waited for these
      // threads would never end.
      for (;;) {
        auto vtd = registry.FindVTD(id);
        if (!vtd) break;
        vtResultStruct result{};
        // Stopped, and once the removal has begun its full stop, not started.
        const int32_t rc = vtd->Query(&keys, input, sizeof input, &result);
        if (rc != VTDL_SERVICE_STOPPED && rc != VTDL_NOT_INIT) ++unexpected;
        if (vtd->EngineType() != VTDL_FILE) ++unexpected;
        if (first) calling.count_down();
        first = false;
      }
    });
  }
  calling.wait();
  EXPECT_EQ(registry.RemoveVTDHandle(id), VTDL_OK);
  for (auto& t : threads) t.join();
  EXPECT_EQ(unexpected.load(), 0);
  EXPECT_FALSE(registry.FindVTD(id));
  // Gone exactly once, after the last caller let go of it.
  EXPECT_EQ(destroyed.load(), 1);
}

TEST(LookupConcurrencyTest, AnObjectOutlivesItsRemovalForACallInProgress) {
  std::atomic<int> destroyed{0};
  CGlobalObjectAccessor registry(CountingFactory(&destroyed));
  uint32_t id = 0;
  ASSERT_EQ(registry.CreateVTDHandle(VTDL_BEHAVIOR, VTDL_NO_SOCKET, &id), VTDL_OK);
  std::promise<void> removed;
  support::Latch found(1);
  std::thread caller([&] {
    auto vtd = registry.FindVTD(id);
    found.count_down();
    ASSERT_TRUE(vtd);
    removed.get_future().wait();
    // Removed from the table, still whole for this call.
    EXPECT_FALSE(registry.FindVTD(id));
    EXPECT_EQ(destroyed.load(), 0);
    EXPECT_EQ(vtd->EngineType(), VTDL_BEHAVIOR);
  });
  found.wait();
  EXPECT_EQ(registry.RemoveVTDHandle(id), VTDL_OK);
  removed.set_value();
  caller.join();
  EXPECT_EQ(destroyed.load(), 1);
}

TEST(LookupConcurrencyTest, MakingAnObjectLeavesTheTableFreeAndDecidesForItsPair) {
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  support::Latch building(1);
  std::atomic<int> built_for_pair{0};
  CGlobalObjectAccessor registry([&](int32_t e, uint32_t o) -> std::shared_ptr<VTD> {
    if (e == VTDL_FILE) {
      ++built_for_pair;
      building.count_down();
      released.wait();  // a construction that reads a slow file
    }
    return std::make_shared<VTD>(e, o);
  });

  uint32_t other = 0;
  ASSERT_EQ(registry.CreateVTDHandle(VTDL_BEHAVIOR, VTDL_NO_SOCKET, &other), VTDL_OK);
  uint32_t first = 0, second = 0;
  int32_t first_rc = -1, second_rc = -1;
  std::thread maker(
      [&] { first_rc = registry.CreateVTDHandle(VTDL_FILE, VTDL_NO_SOCKET, &first); });
  building.wait();
  std::thread same_pair(
      [&] { second_rc = registry.CreateVTDHandle(VTDL_FILE, VTDL_NO_SOCKET, &second); });

  // While the first object is being made, every other handle works.
  EXPECT_TRUE(registry.FindVTD(other));
  uint32_t third = 0;
  EXPECT_EQ(registry.CreateVTDHandle(VTDL_BEHAVIOR, VTDL_QUERY, &third), VTDL_OK);
  EXPECT_EQ(registry.RemoveVTDHandle(third), VTDL_OK);
  EXPECT_EQ(registry.RemoveVTDHandle(other), VTDL_OK);

  release.set_value();
  maker.join();
  same_pair.join();
  EXPECT_EQ(first_rc, VTDL_OK);
  EXPECT_EQ(second_rc, VTDL_ALREADY_INIT);
  EXPECT_EQ(second, first);
  EXPECT_EQ(built_for_pair.load(), 1);
  EXPECT_EQ(registry.RemoveVTDHandle(first), VTDL_OK);
}

}  // namespace
}  // namespace corvane::vantor
