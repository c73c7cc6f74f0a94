#include "transport/http_query_statistic.h"

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <boost/interprocess/shared_memory_object.hpp>

#include "fixtures/private_dev_shm.h"
#include "perf/shm_perf_object.h"
#include "platform/process_info.h"

namespace corvane::vantor {
namespace {

// A counter block of its own, removed again after the test.
class HttpQueryStatisticTest : public ::testing::Test {
 protected:
  void SetUp() override {
    static int serial = 0;
    name_ = "VtTransportStatTest_" + std::to_string(CurrentProcessId()) + "_" +
            std::to_string(++serial);
    counters_ = std::make_shared<CShmPerfObjectEx>();
    ASSERT_TRUE(counters_->Initialize(name_));
    counters_->ResetCounters();
  }
  void TearDown() override {
    counters_.reset();
    boost::interprocess::shared_memory_object::remove(name_.c_str());
  }
  std::string name_;
  std::shared_ptr<CShmPerfObjectEx> counters_;
};

TEST_F(HttpQueryStatisticTest, ForwardsTrafficWithBodyBeforeHeader) {
  auto& counters = counters_;
  HttpQueryStatistic stat(counters);
  stat.AddQuery(100, 2000, 30,
                400);  // request header, request body, response header, response body
  const ShmPerfCounters* c = counters->Counters();
  EXPECT_EQ(c->request_header_bytes, 100u);
  EXPECT_EQ(c->request_body_bytes, 2000u);
  EXPECT_EQ(c->response_header_bytes, 30u);
  EXPECT_EQ(c->response_body_bytes, 400u);
  EXPECT_EQ(c->total_bytes, 2530u);
  EXPECT_EQ(c->server_query_count, 1u);
}

TEST_F(HttpQueryStatisticTest, TotalTimeIsTruncatedToMilliseconds) {
  auto& counters = counters_;
  HttpQueryStatistic stat(counters);
  stat.AddTotalTime(0.2505 * 1000);
  EXPECT_EQ(counters->Counters()->server_time_total, 250u);
  EXPECT_EQ(counters->Counters()->server_time_max, 250u);
  stat.AddTotalTime(-3.0);  // never wraps into a huge number
  EXPECT_EQ(counters->Counters()->server_time_max, 250u);
}

TEST_F(HttpQueryStatisticTest, ConcurrentCallersAreAllCounted) {
  auto& counters = counters_;
  auto stat = std::make_shared<HttpQueryStatistic>(counters);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([stat] {
      for (int i = 0; i < 200; ++i) {
        stat->AddQuery(1, 2, 3, 4);
        stat->AddTotalTime(1.9);
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(counters->Counters()->total_bytes, 800u * 10);
  EXPECT_EQ(counters->Counters()->server_time_total, 800u);
}

// Without a counter block the figures go nowhere: no block of any name is
// made for them in a /dev/shm of the test's own.
TEST(HttpQueryStatisticWithoutCounters, CallsMakeNoSharedMemory) {
  std::vector<std::string> made;
  std::string error;
  const bool ran = fixtures::RunWithPrivateDevShm(
      [&] {
        HttpQueryStatistic stat(nullptr);
        stat.AddQuery(1, 2, 3, 4);
        stat.AddTotalTime(12.5);
        EXPECT_EQ(stat.Counters(), nullptr);
        for (const auto& entry : std::filesystem::directory_iterator("/dev/shm")) {
          made.push_back(entry.path().filename().string());
        }
      },
      error);
  if (!ran) GTEST_SKIP() << error;
  EXPECT_TRUE(made.empty()) << made.front();
}

}  // namespace
}  // namespace corvane::vantor
