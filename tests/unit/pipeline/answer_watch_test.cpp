// When a caller watches its bucket before it sleeps, for how long, and how
// many callers may watch at once.
#include "pipeline/answer_watch.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace corvane::vantor::test {
namespace {

using std::chrono::microseconds;

TEST(AnswerWatchTest, WatchTimeFollowsTheAverageAnswerTime) {
  struct Case {
    const char* what;
    std::vector<int> samples_us;
    int zeros_after;  // answers of 0 us after the samples
    int64_t watch_us;
  };
  const Case cases[] = {
      {"nothing answered yet", {}, 0, 0},
      {"first answer taken as it is", {100}, 0, 250},
      {"moving average by eighths", {100, 900}, 0, 450},
      {"watch capped at the limit", {900}, 0, 1000},
      {"slow answers: no watch", {1500}, 0, 0},
      // 5000 falls by an eighth per answer: 1011 after 12, 456 after 18.
      {"slow service not yet fast again", {5000}, 12, 0},
      {"slow service fast again", {5000}, 18, 2 * 456 + 50},
      {"a negative time counts as zero", {-5}, 0, 50},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    AnswerWatch watch(8);
    for (int us : c.samples_us) watch.RecordAnswerTime(microseconds(us));
    for (int i = 0; i < c.zeros_after; ++i) watch.RecordAnswerTime(microseconds(0));
    EXPECT_EQ(watch.WatchTime().count(), c.watch_us);
  }
}

TEST(AnswerWatchTest, WatchEndsWhenTheAnswerIsSeen) {
  AnswerWatch watch(8);
  EXPECT_FALSE(watch.Watch([] { return true; })) << "nothing is watched before the first answer";

  watch.RecordAnswerTime(microseconds(400));
  // The answer comes at the fifth look: the watch goes on until then, and
  // stops looking once it has seen it.
  int looks = 0;
  EXPECT_TRUE(watch.Watch([&] { return ++looks >= 5; }));
  EXPECT_EQ(looks, 5);

  looks = 0;
  EXPECT_FALSE(watch.Watch([&] { return ++looks < 0; })) << "no answer within the window";
  EXPECT_GT(looks, 5);
}

TEST(AnswerWatchTest, AtMostAnEighthOfTheCpusWatchAtOnce) {
  EXPECT_EQ(AnswerWatch(1).MaxWatchers(), 1u);
  EXPECT_EQ(AnswerWatch(15).MaxWatchers(), 1u);
  EXPECT_EQ(AnswerWatch(16).MaxWatchers(), 2u);

  AnswerWatch watch(4);  // one watcher
  watch.RecordAnswerTime(microseconds(1000));
  std::atomic<bool> watching{false};
  std::atomic<bool> release{false};
  std::atomic<bool> first_seen{false};
  std::thread first([&] {
    first_seen = watch.Watch([&] {
      watching = true;
      return release.load();
    });
  });
  while (!watching) std::this_thread::yield();
  // The first caller may already have given up (its window is 1 ms); only
  // while it still watches is the second turned away. Either way the second
  // must never be let in alongside it.
  bool second_looked = false;
  const bool second = watch.Watch([&] {
    second_looked = true;
    return true;
  });
  release = true;
  first.join();
  if (second_looked) {
    EXPECT_TRUE(second);
  } else {
    EXPECT_FALSE(second);
  }
  // Once the first has left, the place is free again.
  EXPECT_TRUE(watch.Watch([] { return true; }));
}

}  // namespace
}  // namespace corvane::vantor::test
