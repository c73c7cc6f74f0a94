#include "pipeline/bucket_state_cache.h"

#include <gtest/gtest.h>

#include "pool_test_support.h"

namespace corvane::vantor::test {
namespace {

TEST(BucketStateCacheTest, RegistersOneBucketPerUri) {
  BucketStateCache cache(QuietLog(), 4);
  // Entries refer to the registered text: it stays in place here.
  const std::string uri = "vnr/file/v3/abc";
  const std::string upper = "vnr/file/v3/ABC";
  EXPECT_EQ(cache.Check(uri), BucketStateCache::kNotFound);
  EXPECT_EQ(cache.CheckAndInsert(uri, 7), 7u);
  EXPECT_EQ(cache.CheckAndInsert(std::string(uri), 9), 7u);  // the first stays registered
  EXPECT_EQ(cache.Check(uri), 7u);
  EXPECT_EQ(cache.Size(), 1u);
  // Byte for byte: an equal copy finds it, another case does not.
  EXPECT_EQ(cache.Check(std::string("vnr/file/v3/") + "abc"), 7u);
  EXPECT_EQ(cache.Check(upper), BucketStateCache::kNotFound);
  EXPECT_EQ(cache.CheckAndInsert(upper, 9), 9u);
  EXPECT_EQ(cache.Size(), 2u);
}

TEST(BucketStateCacheTest, DeleteRemovesOnlyRegisteredUris) {
  BucketStateCache cache(QuietLog());
  const std::string q = "vnr/x";
  EXPECT_FALSE(cache.Delete(q));
  cache.CheckAndInsert(q, 3);
  EXPECT_TRUE(cache.Delete(q));
  EXPECT_EQ(cache.Check(q), BucketStateCache::kNotFound);
  EXPECT_FALSE(cache.Delete(q));
  EXPECT_EQ(cache.CheckAndInsert(q, 4), 4u);
}

}  // namespace
}  // namespace corvane::vantor::test
