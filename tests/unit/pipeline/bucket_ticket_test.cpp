// A caller's ticket gives its hold on a bucket back exactly once, whichever
// way it goes: released, dropped, moved, replaced or handed to a result
// record that releases it by ID.
#include "pipeline/bucket_ticket.h"

#include <gtest/gtest.h>

#include <utility>

#include "pipeline/bucket_manager.h"
#include "pool_test_support.h"

namespace corvane::vantor::test {
namespace {

// Three callers of one question, each holding the answered bucket by ticket.
class BucketTicketTest : public ::testing::Test {
 protected:
  void SetUp() override {
    pool_ = MakePoolWithCache(4);
    ASSERT_EQ(pool_->Query(MakeQuery("vnr/t"), &a_), KRD_OK);
    ASSERT_EQ(pool_->Query(MakeQuery("vnr/t"), &b_), KRD_BM_DUPLICATE);
    ASSERT_EQ(pool_->Query(MakeQuery("vnr/t"), &c_), KRD_BM_DUPLICATE);
    id_ = a_.Id();
    ASSERT_EQ(b_.Id(), id_);
    ASSERT_EQ(c_.Id(), id_);
    uint64_t popped = 0;
    const QUERY_INFO* q = nullptr;
    ASSERT_EQ(pool_->GetNewQuery(&popped, &q), KRD_OK);
    ASSERT_EQ(pool_->CheckAndSetResult(id_, Bytes("body"), Answer(200), 0, false), KRD_OK);
    ASSERT_EQ(StateOf(*pool_, id_).reference_count, 3);
  }

  std::unique_ptr<BucketManager> pool_;
  BucketTicket a_, b_, c_;
  uint64_t id_ = 0;
};

TEST_F(BucketTicketTest, EachWayOutGivesTheBucketBackOnce) {
  {
    BucketTicket moved(std::move(a_));  // the source holds nothing now
    EXPECT_FALSE(a_.Holds());
    EXPECT_EQ(a_.Id(), kNoBucket);
    a_.Release();
    EXPECT_EQ(StateOf(*pool_, id_).reference_count, 3);
  }  // dropped: one given back
  EXPECT_EQ(StateOf(*pool_, id_).reference_count, 2);

  b_.Release();
  b_.Release();  // once only
  EXPECT_EQ(StateOf(*pool_, id_).reference_count, 1);

  // The result record takes the last hold and gives it back by ID.
  const uint64_t handed = c_.HandOver();
  EXPECT_EQ(handed, id_);
  c_ = BucketTicket();  // replacing an empty ticket gives nothing back
  EXPECT_EQ(StateOf(*pool_, id_).reference_count, 1);
  EXPECT_FALSE(pool_->AllBucketsAreFreed());
  EXPECT_EQ(pool_->ReleaseBucket(handed), KRD_OK);
  EXPECT_TRUE(pool_->AllBucketsAreFreed());
}

TEST_F(BucketTicketTest, ReplacingAHeldTicketGivesItsBucketBack) {
  b_ = std::move(a_);
  EXPECT_EQ(StateOf(*pool_, id_).reference_count, 2);
  // Asking again with a held ticket first gives its bucket back.
  ASSERT_EQ(pool_->QueryCacheOnly(MakeQuery("vnr/none"), &c_), KRD_NO_CACHE_ITEM);
  EXPECT_FALSE(c_.Holds());
  EXPECT_EQ(StateOf(*pool_, id_).reference_count, 1);
}

TEST_F(BucketTicketTest, TheTicketReadsItsBucket) {
  WaitOutcome wait = WaitOutcome::kFailed;
  EXPECT_EQ(a_.Wait(0, &wait), KRD_OK);
  EXPECT_EQ(wait, WaitOutcome::kSignaled);
  bool has = false;
  EXPECT_EQ(a_.HasResult(&has), KRD_OK);
  EXPECT_TRUE(has);
  const uint8_t* body = nullptr;
  int32_t size = 0;
  const BucketResult* answer = nullptr;
  ASSERT_EQ(a_.GetResult(&body, &size, &answer), KRD_OK);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(body), static_cast<size_t>(size)), "body");
  EXPECT_EQ(a_.Dump(),
            "Bucket: is_busy_=True,is_success_=True,is_completed_=True,is_released_=False,"
            "v_result_.size=4,ref_bucket_id_=0,reference_cnt_=3,QUERY_INFO.uri=vnr/t,"
            "QUERY_INFO.body_size=5");
  // Both at once, as one reading of the bucket.
  BucketAnswer read;
  ASSERT_EQ(a_.ReadAnswer(&read), KRD_OK);
  EXPECT_TRUE(read.usable);
  EXPECT_EQ(read.body, body);
  EXPECT_EQ(read.body_size, size);
  EXPECT_EQ(read.result, answer);

  // An empty ticket reaches no bucket.
  BucketTicket empty;
  EXPECT_EQ(empty.Wait(0, &wait), KRD_NOT_INITIALIZED);
  EXPECT_EQ(wait, WaitOutcome::kFailed);
  EXPECT_EQ(empty.HasResult(&has), KRD_NOT_INITIALIZED);
  EXPECT_EQ(empty.GetResult(&body, &size, &answer), KRD_NOT_INITIALIZED);
  EXPECT_EQ(empty.ReadAnswer(&read), KRD_NOT_INITIALIZED);
  EXPECT_EQ(empty.Dump(), "");
  EXPECT_EQ(empty.HandOver(), kNoBucket);
}

}  // namespace
}  // namespace corvane::vantor::test
