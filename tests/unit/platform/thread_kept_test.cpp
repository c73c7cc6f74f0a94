// ThreadKept: one object per thread, the same for the thread's life, whole
// until its destructor has run, and null for code that runs after it was
// destroyed at the thread's end.
//
// What destructors at a thread's end see goes to plain statics: with
// mingw-w64's emulated thread_local a thread_local object's own fields may
// be freed by then.
#include "platform/thread_kept.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

namespace corvane::vantor {
namespace {

bool g_null_after_end = false;

struct Late {
  ~Late() { g_null_after_end = ThreadKept<std::string>::Get() == nullptr; }
};

TEST(ThreadKeptTest, OnePerThreadKeptForItsLifeAndNullAfterItsEnd) {
  std::string* mine = ThreadKept<std::string>::Get();
  ASSERT_NE(mine, nullptr);
  mine->assign("kept");
  EXPECT_EQ(ThreadKept<std::string>::Get(), mine);

  std::string* other = nullptr;
  std::string other_text = "unset";
  g_null_after_end = false;
  std::thread([&] {
    thread_local Late late;  // made first, so destroyed last
    (void)late;
    other = ThreadKept<std::string>::Get();
    other_text = *other;
  }).join();
  EXPECT_NE(other, mine);
  EXPECT_EQ(other_text, "");  // a thread's own, new object
  EXPECT_TRUE(g_null_after_end);
  EXPECT_EQ(*mine, "kept");
}

// An object whose destructor checks that the bytes its constructor wrote
// are still there.
struct Marked {
  static constexpr unsigned char kMark = 0x5A;
  unsigned char bytes[200];
  Marked() { std::memset(bytes, kMark, sizeof(bytes)); }
  ~Marked();
};
int g_marked_ends = 0;
bool g_marked_whole = false;
Marked::~Marked() {
  ++g_marked_ends;
  g_marked_whole = true;
  for (unsigned char b : bytes) g_marked_whole = g_marked_whole && b == kMark;
}

// Made after the kept object, so destroyed before it: takes and overwrites
// blocks of about the object's size, which is what memory freed at the
// thread's end comes back as. They are given back once the thread ended.
constexpr int kScribbles = 96;
void* g_scribbles[kScribbles] = {};
struct Scribbler {
  ~Scribbler() {
    for (int i = 0; i < kScribbles; ++i) {
      const size_t size = sizeof(Marked) + 8 * static_cast<size_t>(i % 12);
      g_scribbles[i] = std::malloc(size);
      if (g_scribbles[i] != nullptr) std::memset(g_scribbles[i], 0xA5, size);
    }
  }
};

TEST(ThreadKeptTest, TheObjectIsWholeWhenItsDestructorRunsAtTheThreadsEnd) {
  g_marked_ends = 0;
  g_marked_whole = false;
  std::thread([] {
    ASSERT_NE(ThreadKept<Marked>::Get(), nullptr);
    thread_local Scribbler scribbler;
    (void)scribbler;
  }).join();
  for (void*& p : g_scribbles) {
    std::free(p);
    p = nullptr;
  }
  EXPECT_EQ(g_marked_ends, 1);
  EXPECT_TRUE(g_marked_whole) << "the object's memory was reused before its destructor ran";
}

}  // namespace
}  // namespace corvane::vantor
