#include "cache/vt_cache.h"

#include <gtest/gtest.h>

#include <map>
#include <ostream>
#include <random>
#include <vector>

namespace corvane::vantor {
namespace {

struct Put {
  std::string key;
  uint64_t purge_time;
};

// A memory-only cache whose clock stands at `now`.
std::unique_ptr<vtCache> MakeCache(int32_t capacity, int64_t now = 10) {
  auto cache = std::make_unique<vtCache>(capacity, GlobalNamedLog(), nullptr);
  // The lambda holds its own copy of `now`, so time stands still for the life of the cache. A test
  // that has to move time installs its own clock by reference.
  cache->Storage().SetClock([now] { return now; });
  return cache;
}

void Insert(vtCache& cache, const std::string& key, uint64_t purge_time,
            const std::string& value = "v") {
  cache.Insert(key, reinterpret_cast<const uint8_t*>(value.data()),
               static_cast<uint32_t>(value.size()), purge_time);
}

std::vector<std::string> OrderKeys(vtCacheStorage& storage) {
  std::vector<std::string> keys;
  // The walk ends at OrderEnd(), not at a null pointer. Keys are copied out, so the result stays
  // usable after later inserts change the list.
  for (const CacheNode* n = storage.OrderBegin(); n != storage.OrderEnd(); n = n->order_next) {
    keys.push_back(n->key);
  }
  return keys;
}

// The puts run in the order written, and a repeated key is an update. In each case free_nodes
// equals the capacity less the size of `order`: a node is either live or back in the pool.
struct EvictionCase {
  const char* name;
  int32_t capacity;
  std::vector<Put> puts;
  std::vector<std::string> order;  // head (latest expiry) to tail
  size_t free_nodes;
};

// GoogleTest prints a case by its name, not by the bytes of the record.
void PrintTo(const EvictionCase& c, std::ostream* os) { *os << c.name; }

class EvictionAndOrderTest : public ::testing::TestWithParam<EvictionCase> {};

TEST_P(EvictionAndOrderTest, OrderListAndPool) {
  const EvictionCase& c = GetParam();
  auto cache = MakeCache(c.capacity);
  for (const Put& p : c.puts) Insert(*cache, p.key, p.purge_time);
  EXPECT_EQ(OrderKeys(cache->Storage()), c.order);
  EXPECT_EQ(cache->GetCount(), c.order.size());
  EXPECT_EQ(cache->Storage().FreeCount(), c.free_nodes);
  // These lookups run after the list and the counts are compared, because a lookup can itself free
  // a node. The clock stands at 10 and the smallest expiry in the table is 50, so a miss here
  // cannot be put down to expiry.
  for (const std::string& key : c.order) EXPECT_TRUE(cache->Query(key, nullptr)) << key;
  for (const Put& p : c.puts) {
    if (std::find(c.order.begin(), c.order.end(), p.key) == c.order.end()) {
      EXPECT_FALSE(cache->Query(p.key, nullptr)) << p.key;
    }
  }
}

// An update takes a node before it gives the old one back, which shows when the cache is full.
// With a=100, b=300 and c=200 in three slots, putting b again at 50 first evicts a, the earliest
// to expire, then moves b behind c. That leaves c, b and one free node.
INSTANTIATE_TEST_SUITE_P(
    Cases, EvictionAndOrderTest,
    ::testing::Values(EvictionCase{"EvictsTheEntryThatExpiresFirst",
                                   3,
                                   {{"a", 100}, {"b", 300}, {"c", 200}, {"d", 400}},
                                   {"d", "b", "c"},
                                   0},
                      EvictionCase{"EqualExpiryEvictsTheOnePlacedFirst",
                                   2,
                                   {{"a", 100}, {"b", 100}, {"c", 500}},
                                   {"c", "b"},
                                   0},
                      EvictionCase{"EqualExpiryPutsTheLatestNearestTheHead",
                                   5,
                                   {{"a", 100}, {"b", 100}, {"c", 100}},
                                   {"c", "b", "a"},
                                   2},
                      EvictionCase{"UpdateOnAFullCacheStillEvictsAndFreesTheSpareNode",
                                   3,
                                   {{"a", 100}, {"b", 300}, {"c", 200}, {"b", 50}},
                                   {"c", "b"},
                                   1},
                      EvictionCase{"UpdateMovesTheEntryByItsNewExpiry",
                                   3,
                                   {{"a", 100}, {"b", 300}, {"a", 400}},
                                   {"a", "b"},
                                   1},
                      EvictionCase{"UpdateToAnEarlierExpiryMovesTowardsTheTail",
                                   4,
                                   {{"a", 300}, {"b", 200}, {"c", 100}, {"a", 150}},
                                   {"b", "a", "c"},
                                   1},
                      EvictionCase{
                          "CapacityZeroStoresNothing", 0, {{"a", 100}, {"b", 200}}, {}, 0}),
    [](const ::testing::TestParamInfo<EvictionCase>& info) {
      // gtest builds the test name from this text, so a case name must be unique and hold no
      // spaces or punctuation.
      return std::string(info.param.name);
    });

// An entry lives only while its expiry is greater than the clock: at 100, "k" with 100 is a miss
// and "live" with 101 is a hit. The miss also removes the entry, so the pool of four goes from two
// free nodes to three.
TEST(VtCacheStorageTest, ALookupAtTheExpirySecondMissesAndFreesTheNode) {
  auto cache = MakeCache(4, /*now=*/100);
  Insert(*cache, "k", 100);
  Insert(*cache, "live", 101);
  // Insert accepts an entry that is already due. Both are counted until a lookup meets the due
  // one.
  ASSERT_EQ(cache->GetCount(), 2u);
  EXPECT_FALSE(cache->Query("k", nullptr));
  EXPECT_EQ(cache->GetCount(), 1u);
  EXPECT_EQ(cache->Storage().FreeCount(), 3u);
  EXPECT_TRUE(cache->Query("live", nullptr));
}

// Keys that land in one bucket chain.
std::vector<std::string> SameBucketKeys(size_t want, const std::string& prefix) {
  // Numbered keys are sorted into buckets until one bucket holds `want` of them. With a finite
  // number of buckets this must end, provided `want` is at least 1, since the size is compared
  // after a key is added.
  std::map<size_t, std::vector<std::string>> by_bucket;
  for (int i = 0;; ++i) {
    std::string key = prefix + std::to_string(i);
    auto& keys = by_bucket[vtCacheStorage::BucketOf(key)];
    keys.push_back(key);
    if (keys.size() == want) return keys;
  }
}

TEST(VtCacheStorageTest, ReinsertingAnExpiredKeyKeepsItsChainWhole) {
  auto keys = SameBucketKeys(6, "/vnr/file/");
  int64_t now = 100;
  auto cache = std::make_unique<vtCache>(16, GlobalNamedLog(), nullptr);
  // Captured by reference, so the assignment to `now` further down moves the cache's time. `now`
  // must therefore outlive the cache's last use.
  cache->Storage().SetClock([&now] { return now; });
  // Only the key at index 2 is due when the clock reaches 200. The other five share its chain and
  // must survive its removal.
  for (size_t i = 0; i < keys.size(); ++i) Insert(*cache, keys[i], i == 2 ? 150 : 1000);
  now = 200;
  EXPECT_FALSE(cache->Query(keys[2], nullptr));
  // The miss above took the key out of a chain of six, and this puts it back. A bad link in either
  // step would lose a neighbour, which the loop over all keys would show. Capacity 16 rules out
  // eviction as a cause.
  Insert(*cache, keys[2], 1000, "again");
  for (const auto& key : keys) EXPECT_TRUE(cache->Query(key, nullptr)) << key;
  QueryResponse response;
  ASSERT_TRUE(cache->Query(keys[2], &response));
  EXPECT_EQ(std::string(response.body.begin(), response.body.end()), "again");
  EXPECT_EQ(cache->GetCount(), keys.size());
}

TEST(VtCacheStorageTest, APrefixSortsBeforeTheLongerKeyInItsChain) {
  // Find a key and a one-byte extension of it in the same bucket, including
  // bytes above 0x7F (hashed as signed, compared as unsigned).
  std::string shorter, longer;
  for (int i = 0; shorter.empty(); ++i) {
    const std::string base = "p" + std::to_string(i);
    // Tries each of the 256 one-byte extensions of the base, NUL included, since std::string keeps
    // it. If none shares the bucket, the outer loop moves on to the next base.
    for (int c = 0; c < 256; ++c) {
      const std::string ext = base + static_cast<char>(c);
      if (vtCacheStorage::BucketOf(ext) == vtCacheStorage::BucketOf(base)) {
        shorter = base;
        longer = ext;
        break;
      }
    }
  }
  // Runs both insertion orders, so that each key is once the one already in the chain. A
  // comparison that stopped at the shorter length would take the two for equal, and the second
  // insert would overwrite the first, giving a count of 1.
  for (int order = 0; order < 2; ++order) {
    auto cache = MakeCache(4);
    Insert(*cache, order ? shorter : longer, 500, "first");
    Insert(*cache, order ? longer : shorter, 500, "second");
    EXPECT_TRUE(cache->Query(shorter, nullptr));
    EXPECT_TRUE(cache->Query(longer, nullptr));
    EXPECT_EQ(cache->GetCount(), 2u);
  }
}

// Many keys, many per chain, with bytes of every value: every key is found
// with its latest value, and the count matches the distinct keys.
TEST(VtCacheStorageTest, RandomKeysAreAllFoundWithTheirLatestValue) {
  // The fixed seed gives the same keys on each run, so a failure can be repeated.
  std::mt19937 rng(3);
  auto cache = MakeCache(3000);
  std::map<std::string, std::string> model;
  for (int i = 0; i < 6000; ++i) {
    // One to six characters from an alphabet of four allow 5460 different keys, so 6000 rounds
    // bring many repeats, which act as updates.
    std::string key(1 + rng() % 6, '\0');
    for (auto& ch : key) ch = static_cast<char>("a\x7f\x80\xff"[rng() % 4]);
    // Once the model holds 2500 keys, new ones are skipped and updates go on. An eviction would
    // drop a key the model still expects, so the cache must never fill its 3000 slots.
    if (model.size() >= 2500 && !model.count(key)) continue;  // stay below capacity
    const std::string value = std::to_string(i);
    Insert(*cache, key, 1000 + rng() % 50, value);
    model[key] = value;
  }
  EXPECT_EQ(cache->GetCount(), model.size());
  for (const auto& [key, value] : model) {
    QueryResponse response;
    ASSERT_TRUE(cache->Query(key, &response));
    EXPECT_EQ(std::string(response.body.begin(), response.body.end()), value);
    EXPECT_EQ(response.result.curl_code, 0);
    EXPECT_EQ(response.result.status_code, 200);
  }
  // The order list is sorted by expiry, latest first.
  uint64_t last = UINT64_MAX;
  for (const CacheNode* n = cache->Storage().OrderBegin(); n != cache->Storage().OrderEnd();
       n = n->order_next) {
    // Expiries take just 50 values, 1000 to 1049, so equal neighbours are normal and only a rise
    // is an error. Starting from UINT64_MAX lets the first node pass.
    EXPECT_LE(n->PurgeTime, last);
    last = n->PurgeTime;
  }
}

// The lookup index holds exactly the entries of the chains, whatever changes
// them: inserts, updates, evictions on a full pool, expiry met by lookups,
// the expiry sweep, and a reload of the file's entries.
TEST(VtCacheStorageTest, TheLookupIndexHoldsExactlyTheChainsEntries) {
  std::mt19937 rng(7);
  int64_t now = 100;
  auto cache = std::make_unique<vtCache>(64, GlobalNamedLog(), nullptr);
  vtCacheStorage& storage = cache->Storage();
  storage.SetClock([&now] { return now; });
  std::vector<std::string> keys;
  for (int i = 0; i < 150; ++i)
    keys.push_back("vnr/v1/file/" + std::string(i % 40, 'k') + std::to_string(i));
  const auto agree = [&] {
    for (const std::string& key : keys) {
      CacheNode* position = nullptr;
      // find may release an expired entry: compare before it can.
      const CacheNode* indexed = storage.Lookup(key, storage.IndexHashOf(key));
      const bool live = indexed != nullptr && storage.IsLive(*indexed);
      EXPECT_EQ(storage.find(key, &position), live) << key;
      if (live) {
        EXPECT_EQ(position, indexed) << key;
      } else {
        EXPECT_EQ(storage.Lookup(key, storage.IndexHashOf(key)), nullptr) << key;
      }
    }
  };
  for (int round = 0; round < 2000; ++round) {
    Insert(*cache, keys[rng() % keys.size()], static_cast<uint64_t>(now + 1 + rng() % 20));
    if (round % 97 == 0) now += 7;
    if (round % 250 == 0) agree();
  }
  agree();
  storage.PurgeExpired();
  agree();
  storage.Clear();
  for (const std::string& key : keys)
    EXPECT_EQ(storage.Lookup(key, storage.IndexHashOf(key)), nullptr);
}

// Liveness from the coarse clock: decided by it unless the entry expires
// within two seconds of it, then by the precise clock.
TEST(VtCacheStorageTest, IsLiveNowAsksThePreciseClockOnlyNearTheExpiry) {
  vtCacheStorage storage(1, GlobalNamedLog().get());
  const int64_t now = CacheCurrentTime();
  struct Case {
    int64_t coarse;
    int64_t purge;
    bool live;
  };
  const Case cases[] = {
      {now, now, false},              // at the expiry second
      {now, now - 5, false},          // long gone
      {now - 10, now - 9, false},     // near a coarse reading of the past: the clock says gone
      {now + 100, now + 101, true},   // near a coarse reading ahead: the clock says live
      {now + 100, now + 102, true},   // two seconds ahead: live without the clock
      {now + 100, now + 100, false},  // at or before the coarse second: gone without the clock
  };
  for (const Case& c : cases) {
    EXPECT_EQ(storage.IsLiveNow(static_cast<uint64_t>(c.purge), c.coarse), c.live)
        << c.coarse - now << " " << c.purge - now;
  }
  // A replaced clock decides alone.
  storage.SetClock([] { return int64_t{50}; });
  EXPECT_TRUE(storage.IsLiveNow(51, 1000));
  EXPECT_FALSE(storage.IsLiveNow(50, 0));
}

TEST(VtCacheStorageTest, ClearReturnsEveryNodeToThePool) {
  auto cache = MakeCache(5);
  for (const char* key : {"a", "b", "c"}) Insert(*cache, key, 100);
  cache->Storage().Clear();
  EXPECT_EQ(cache->GetCount(), 0u);
  EXPECT_EQ(cache->Storage().FreeCount(), 5u);
  EXPECT_FALSE(cache->Query("a", nullptr));
  // Fills the cache to exactly its capacity. All five stay only if the three nodes that Clear
  // returned can be used again.
  for (const char* key : {"d", "e", "f", "g", "h"}) Insert(*cache, key, 100);
  EXPECT_EQ(cache->GetCount(), 5u);
}

TEST(VtCacheTest, EmptyBodiesAndEmptyKeys) {
  auto cache = MakeCache(4);
  // An empty key is refused without an error to the caller; the count stays at 0.
  cache->Insert("", reinterpret_cast<const uint8_t*>("x"), 1, 100);
  EXPECT_EQ(cache->GetCount(), 0u);
  // A null body with a length of 5 is stored as an empty body, so the length must not be trusted
  // when the pointer is null.
  cache->Insert("k", nullptr, 5, 100);
  QueryResponse response;
  // Stale values go in first, to show that a hit overwrites the body and clears the error text.
  response.body = {1, 2};
  response.result.error_text = "old";
  ASSERT_TRUE(cache->Query("k", &response));
  EXPECT_TRUE(response.body.empty());
  EXPECT_TRUE(response.result.error_text.empty());
  EXPECT_EQ(cache->GetTotalQuery(), 1u);
  EXPECT_EQ(cache->GetHitQuery(), 1u);
  // A miss raises the total but not the hits, so the counters go from 1 and 1 to 2 and 1.
  EXPECT_FALSE(cache->Query("other", nullptr));
  EXPECT_EQ(cache->GetTotalQuery(), 2u);
  EXPECT_EQ(cache->GetHitQuery(), 1u);
}

TEST(VtCacheTest, MemoryOnlyCacheWritesNoFile) {
  auto cache = MakeCache(4);
  Insert(*cache, "k", 100);
  EXPECT_TRUE(cache->GetPath().empty());
  // The cache holds an entry at this point, so the error cannot come from having nothing to write.
  EXPECT_EQ(cache->WriteCache(), KRD_NOT_ENABLE_ERROR);
}

}  // namespace
}  // namespace corvane::vantor
