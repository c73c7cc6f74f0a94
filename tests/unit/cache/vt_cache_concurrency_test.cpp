// Lookups from many threads while entries are inserted, replaced, evicted and
// expire: a hit always carries its own key's body, and the statistics summed
// over the threads' slots count every lookup.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "cache/vt_cache.h"

namespace corvane::vantor {
namespace {

// Key and body come from the same number, so a reader can recompute what a hit must carry: 5 gives
// "vnr/file/v3/5" and "body of 5".
std::string Key(int i) { return "vnr/file/v3/" + std::to_string(i); }
std::string Body(int i) { return "body of " + std::to_string(i); }

TEST(VtCacheConcurrencyTest, HitsStayWholeWhileEntriesChangeAndExpire) {
  constexpr int kCapacity = 32;
  constexpr int kKeys = 48;  // more than fit: inserts evict
  constexpr int kReaders = 12;
  constexpr int kLookups = 4000;
  vtCache cache(kCapacity, GlobalNamedLog(), nullptr);
  // Atomic because the writer advances it while other threads look entries up.
  std::atomic<int64_t> now{100};
  cache.Storage().SetClock([&now] { return now.load(); });
  const auto insert = [&cache](int i, uint64_t purge_time) {
    const std::string body = Body(i);
    cache.Insert(Key(i), reinterpret_cast<const uint8_t*>(body.data()),
                 static_cast<uint32_t>(body.size()), purge_time);
  };
  // Filling keys 0 to 31 before any thread starts lets readers hit even if the writer has not run
  // yet.
  for (int i = 0; i < kCapacity; ++i) insert(i, 1000);

  std::atomic<bool> readers_done{false};
  std::atomic<int> wrong{0}, hits{0};
  std::vector<std::thread> readers;
  for (int t = 0; t < kReaders; ++t) {
    readers.emplace_back([&, t] {
      for (int n = 0; n < kLookups; ++n) {
        // Starting points are 7 keys apart and wrap at 48, so thread 11 begins at 77 % 48 = 29.
        const int i = (t * 7 + n) % kKeys;
        // A fresh response per lookup keeps an earlier hit's data from passing the check.
        QueryResponse out;
        if (!cache.Query(Key(i), &out)) continue;
        ++hits;
        const std::string body(out.body.begin(), out.body.end());
        if (body != Body(i) || out.result.status_code != 200 || out.result.curl_code != 0) {
          ++wrong;
        }
      }
    });
  }
  std::thread writer([&] {
    for (int round = 0; !readers_done; ++round) {
      // 48 is a multiple of 3, so the short-lived entries always fall on keys 0, 3, 6 up to 45.
      const int i = round % kKeys;
      // Short-lived entries expire as the clock moves; lookups that meet them
      // remove them.
      insert(i, round % 3 == 0 ? static_cast<uint64_t>(now.load() + 1) : 1000);
      if (round % 50 == 0) now.fetch_add(1);
    }
  });
  for (auto& r : readers) r.join();
  // The writer loops until this flag is set; joining it first would hang.
  readers_done = true;
  writer.join();

  EXPECT_EQ(wrong.load(), 0);
  EXPECT_GT(hits.load(), 0);
  // 12 threads times 4000 lookups make 48000, misses included.
  EXPECT_EQ(cache.GetTotalQuery(), static_cast<uint32_t>(kReaders * kLookups));
  EXPECT_EQ(cache.GetHitQuery(), static_cast<uint32_t>(hits.load()));
  EXPECT_LE(cache.GetCount(), static_cast<uint64_t>(kCapacity));
}

TEST(VtCacheConcurrencyTest, AnExpiredEntryIsRemovedByTheLookupThatMeetsIt) {
  vtCache cache(4, GlobalNamedLog(), nullptr);
  int64_t now = 10;
  cache.Storage().SetClock([&now] { return now; });
  const std::string body = "b";
  cache.Insert("k", reinterpret_cast<const uint8_t*>(body.data()), 1, 20);
  EXPECT_TRUE(cache.Query("k", nullptr));
  // Expiry is inclusive: a purge time of 20 is already a miss when the clock reads 20.
  now = 20;
  EXPECT_FALSE(cache.Query("k", nullptr));
  EXPECT_EQ(cache.GetCount(), 0u);
  // All four nodes are free again, so removal returns the node for reuse.
  EXPECT_EQ(cache.Storage().FreeCount(), 4u);
  EXPECT_EQ(cache.GetTotalQuery(), 2u);
  EXPECT_EQ(cache.GetHitQuery(), 1u);
}

}  // namespace
}  // namespace corvane::vantor
