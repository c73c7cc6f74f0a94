#include "pipeline/bucket_state_cache.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "pool_test_support.h"

namespace corvane::vantor::test {
namespace {

// The bucket registered for `uri`, whichever it is.
uint64_t Check(BucketStateCache& cache, std::string_view uri) {
  return cache.Join(uri, [](uint64_t) { return true; });
}

// The bucket registered for `uri`, or `id` once registered for it.
uint64_t CheckAndInsert(BucketStateCache& cache, std::string_view uri, uint64_t id) {
  return cache.JoinOrInsert(
      uri, id, [](uint64_t) { return true; }, [] {});
}

TEST(BucketStateCacheTest, RegistersOneBucketPerUri) {
  BucketStateCache cache(QuietLog(), 4);
  // Entries refer to the registered text: it stays in place here.
  const std::string uri = "vnr/file/v3/abc";
  const std::string upper = "vnr/file/v3/ABC";
  EXPECT_EQ(Check(cache, uri), kNoBucket);
  EXPECT_EQ(CheckAndInsert(cache, uri, 7), 7u);
  EXPECT_EQ(CheckAndInsert(cache, std::string(uri), 9), 7u);  // the first stays registered
  EXPECT_EQ(Check(cache, uri), 7u);
  EXPECT_EQ(cache.Size(), 1u);
  // Byte for byte: an equal copy finds it, another case does not.
  EXPECT_EQ(Check(cache, std::string("vnr/file/v3/") + "abc"), 7u);
  EXPECT_EQ(Check(cache, upper), kNoBucket);
  EXPECT_EQ(CheckAndInsert(cache, upper, 9), 9u);
  EXPECT_EQ(cache.Size(), 2u);
}

TEST(BucketStateCacheTest, DeleteRemovesOnlyRegisteredUris) {
  BucketStateCache cache(QuietLog());
  const std::string q = "vnr/x";
  EXPECT_FALSE(cache.Delete(q));
  CheckAndInsert(cache, q, 3);
  EXPECT_TRUE(cache.Delete(q));
  EXPECT_EQ(Check(cache, q), kNoBucket);
  EXPECT_FALSE(cache.Delete(q));
  EXPECT_EQ(CheckAndInsert(cache, q, 4), 4u);
}

// What runs with a lookup runs under the entry's lock and decides: a refused
// join finds nothing, and a registration replaces an entry whose bucket
// refuses; a delete naming another bucket leaves the entry.
TEST(BucketStateCacheTest, CallbacksDecideJoinsRegistrationsAndDeletes) {
  BucketStateCache cache(QuietLog());
  const std::string uri = "vnr/y";
  const std::string later = "vnr/y";  // equal text, another buffer
  int registered = 0;
  auto count = [&] { ++registered; };
  EXPECT_EQ(cache.JoinOrInsert(
                uri, 3, [](uint64_t) { return true; }, count),
            3u);
  EXPECT_EQ(registered, 1);
  EXPECT_EQ(cache.Join(uri, [](uint64_t id) { return id == 3; }), 3u);
  EXPECT_EQ(cache.Join(uri, [](uint64_t) { return false; }), kNoBucket);
  EXPECT_EQ(cache.JoinOrInsert(
                later, 5, [](uint64_t) { return true; }, count),
            3u);
  EXPECT_EQ(registered, 1);
  EXPECT_EQ(cache.JoinOrInsert(
                later, 5, [](uint64_t) { return false; }, count),
            5u);
  EXPECT_EQ(registered, 2);
  EXPECT_EQ(cache.Size(), 1u);
  EXPECT_FALSE(cache.Delete(later, 3));
  bool after = false;
  EXPECT_FALSE(cache.DeleteIf(
      later, 5, [] { return false; }, [&] { after = true; }));
  EXPECT_FALSE(after);
  EXPECT_EQ(Check(cache, later), 5u);
  EXPECT_TRUE(cache.DeleteIf(
      later, 5, [] { return true; }, [&] { after = true; }));
  EXPECT_TRUE(after);
  EXPECT_EQ(cache.Size(), 0u);
}

// Removed entries' nodes serve the next ones, and an entry refers to the
// text it was last registered with: the earlier text may change once its
// entry is gone or replaced. With every entry gone the cache says it holds
// none.
TEST(BucketStateCacheTest, ReusedAndReplacedEntriesReferToTheirOwnText) {
  BucketStateCache cache(QuietLog());
  std::vector<std::string> texts;
  for (int i = 0; i < 12; ++i) texts.push_back("vnr/reused/" + std::to_string(i));
  for (int round = 0; round < 3; ++round) {
    for (size_t i = 0; i < texts.size(); ++i)
      EXPECT_EQ(CheckAndInsert(cache, texts[i], i + 1), i + 1);
    EXPECT_TRUE(cache.MayHoldEntries());
    for (size_t i = 0; i < texts.size(); ++i) {
      EXPECT_EQ(Check(cache, "vnr/reused/" + std::to_string(i)), i + 1);
      EXPECT_TRUE(cache.Delete(texts[i], i + 1));
      texts[i][0] = 'X';  // the removed entry's text changes
      const uint64_t next = i + 1 < texts.size() ? i + 2 : kNoBucket;
      EXPECT_EQ(Check(cache, texts[(i + 1) % texts.size()]), next) << i;
      texts[i][0] = 'v';
    }
    EXPECT_FALSE(cache.MayHoldEntries());
    EXPECT_EQ(cache.Size(), 0u);
  }

  std::string first = "vnr/replaced";
  const std::string second = "vnr/replaced";
  CheckAndInsert(cache, first, 3);
  EXPECT_EQ(cache.JoinOrInsert(
                second, 5, [](uint64_t) { return false; }, [] {}),
            5u);
  first[0] = 'X';  // the replaced entry's text changes
  EXPECT_EQ(Check(cache, "vnr/replaced"), 5u);
  EXPECT_TRUE(cache.Delete(second, 5));
  EXPECT_FALSE(cache.MayHoldEntries());
}

}  // namespace
}  // namespace corvane::vantor::test
