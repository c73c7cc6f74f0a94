// ThreadKept: one object per thread, the same for the thread's life, and
// null for code that runs after it was destroyed at the thread's end.
#include "common/thread_kept.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>

namespace corvane::vantor {
namespace {

struct Late {
  bool* null_after_end;
  ~Late() { *null_after_end = ThreadKept<std::string>::Get() == nullptr; }
};

TEST(ThreadKeptTest, OnePerThreadKeptForItsLifeAndNullAfterItsEnd) {
  std::string* mine = ThreadKept<std::string>::Get();
  ASSERT_NE(mine, nullptr);
  mine->assign("kept");
  EXPECT_EQ(ThreadKept<std::string>::Get(), mine);

  std::string* other = nullptr;
  std::string other_text = "unset";
  bool null_after_end = false;
  std::thread([&] {
    thread_local Late late{&null_after_end};  // made first, so destroyed last
    (void)late;
    other = ThreadKept<std::string>::Get();
    other_text = *other;
  }).join();
  EXPECT_NE(other, mine);
  EXPECT_EQ(other_text, "");  // a thread's own, new object
  EXPECT_TRUE(null_after_end);
  EXPECT_EQ(*mine, "kept");
}

}  // namespace
}  // namespace corvane::vantor
