// Where a pool's search for a free bucket starts: where this thread's last
// search in the same pool ended, whatever it took from other pools meanwhile.
#include <gtest/gtest.h>

#include <string>

#include "pipeline/bucket_manager.h"
#include "pool_test_support.h"

namespace corvane::vantor::test {
namespace {

uint64_t Take(BucketManager& pool, const std::string& uri) {
  uint64_t id = kNoBucket;
  EXPECT_EQ(pool.Query(MakeQuery(uri), &id), KRD_OK) << uri;
  return id;
}

TEST(BucketSearchTest, ThreadGoesOnWhereItLastTookFromThisPool) {
  BucketManager a(QuietLog(), 16);
  BucketManager b(QuietLog(), 16);
  const uint64_t first = Take(a, "vnr/a1");
  // The same thread moves on through the other pool.
  for (int i = 0; i < 5; ++i) Take(b, "vnr/b" + std::to_string(i));
  // Answered and given back, the bucket is free again; the next question in
  // this pool takes it, not a bucket where the other pool's search ended.
  ASSERT_EQ(a.CheckAndSetResult(first, Bytes("x"), Answer(200), 0, false), KRD_OK);
  ASSERT_EQ(a.ReleaseBucket(first), KRD_OK);
  EXPECT_EQ(Take(a, "vnr/a2"), first);
}

}  // namespace
}  // namespace corvane::vantor::test
