#include "pipeline/bucket_state_cache.h"

#include <gtest/gtest.h>

#include "pool_test_support.h"

namespace corvane::vantor::test {
namespace {

TEST(BucketStateCacheTest, RegistersOneBucketPerUri) {
  BucketStateCache cache(QuietLog());
  const QUERY_INFO q = MakeQuery("vnr/file/v3/abc");
  EXPECT_EQ(cache.Check(q), BucketStateCache::kNotFound);
  EXPECT_EQ(cache.CheckAndInsert(q, 7), 7u);
  EXPECT_EQ(cache.CheckAndInsert(q, 9), 7u);  // the first stays registered
  EXPECT_EQ(cache.Check(q), 7u);
  EXPECT_EQ(cache.Size(), 1u);
  // Only the uri counts, byte for byte.
  EXPECT_EQ(cache.Check(MakeQuery("vnr/file/v3/abc", "other body", "other engine")), 7u);
  EXPECT_EQ(cache.Check(MakeQuery("vnr/file/v3/ABC")), BucketStateCache::kNotFound);
  EXPECT_EQ(cache.CheckAndInsert(MakeQuery("vnr/file/v3/ABC"), 9), 9u);
  EXPECT_EQ(cache.Size(), 2u);
}

TEST(BucketStateCacheTest, DeleteRemovesOnlyRegisteredUris) {
  BucketStateCache cache(QuietLog());
  const QUERY_INFO q = MakeQuery("vnr/x");
  EXPECT_FALSE(cache.Delete(q));
  cache.CheckAndInsert(q, 3);
  EXPECT_TRUE(cache.Delete(q));
  EXPECT_EQ(cache.Check(q), BucketStateCache::kNotFound);
  EXPECT_FALSE(cache.Delete(q));
  EXPECT_EQ(cache.CheckAndInsert(q, 4), 4u);
}

}  // namespace
}  // namespace corvane::vantor::test
