// Where a pool's search for a free bucket starts: where this thread's last
// search in the same pool ended, whatever it took from other pools meanwhile.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pipeline/bucket_manager.h"
#include "pool_test_support.h"

namespace corvane::vantor::test {
namespace {

BucketTicket Take(BucketManager& pool, const std::string& uri) {
  BucketTicket ticket;
  EXPECT_EQ(pool.Query(MakeQuery(uri), &ticket), KRD_OK) << uri;
  return ticket;
}

TEST(BucketSearchTest, ThreadGoesOnWhereItLastTookFromThisPool) {
  BucketManager a(QuietLog(), 16);
  BucketManager b(QuietLog(), 16);
  BucketTicket first = Take(a, "vnr/a1");
  const uint64_t first_id = first.Id();
  // The same thread moves on through the other pool, holding what it takes.
  std::vector<BucketTicket> held;
  for (int i = 0; i < 5; ++i) held.push_back(Take(b, "vnr/b" + std::to_string(i)));
  // Answered and given back, the bucket is free again; the next question in
  // this pool takes it, not a bucket where the other pool's search ended.
  ASSERT_EQ(a.CheckAndSetResult(first_id, Bytes("x"), Answer(200), 0, false), KRD_OK);
  first.Release();
  EXPECT_EQ(Take(a, "vnr/a2").Id(), first_id);
}

}  // namespace
}  // namespace corvane::vantor::test
