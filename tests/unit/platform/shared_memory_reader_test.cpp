// The read-only view a monitor takes of a block the library made: the
// writer's bytes, live; the owner told; what is not a readable block refused
// with nothing left open.
#include "platform/shared_memory_reader.h"

#include <cstring>
#include <string>
#include <system_error>

#include <gtest/gtest.h>

#include "platform/pid_cache.h"
#include "platform/shared_memory.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace corvane::vantor {
namespace {

constexpr std::size_t kSize = 384;

class SharedMemoryReaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    static int serial = 0;
    name_ = "VantorReaderTest" + std::to_string(CachedProcessId()) + "_" + std::to_string(serial++);
    RemoveSharedMemory(name_);
  }
  void TearDown() override { RemoveSharedMemory(name_); }

  void ExpectNothingOpen(const SharedMemoryReader& reader) {
    EXPECT_EQ(reader.data(), nullptr);
    EXPECT_TRUE(reader.owner().empty());
    EXPECT_FALSE(reader.owned_by_this_user_or_root());
  }

  std::string name_;
};

TEST_F(SharedMemoryReaderTest, SeesWhatTheBlocksWriterWritesAndWhoseItIs) {
  SharedMemoryBlock block;
  std::error_code error;
  ASSERT_EQ(block.Open(name_, kSize, &error), SharedMemoryOpen::kCreated) << error.message();
  std::memcpy(block.data(), "counted", 8);

  SharedMemoryReader reader;
  ASSERT_FALSE(reader.Open(name_, kSize));
  EXPECT_STREQ(static_cast<const char*>(reader.data()), "counted");
  std::memcpy(static_cast<char*>(block.data()) + 8, "later", 6);
  EXPECT_STREQ(static_cast<const char*>(reader.data()) + 8, "later");  // one memory, not a copy
  EXPECT_FALSE(reader.owner().empty());
  EXPECT_TRUE(reader.owned_by_this_user_or_root());

  reader.Close();
  ExpectNothingOpen(reader);
}

TEST_F(SharedMemoryReaderTest, WhatIsNotAReadableBlockIsRefused) {
  SharedMemoryReader reader;
  EXPECT_EQ(reader.Open(name_, kSize), std::errc::no_such_file_or_directory);
  ExpectNothingOpen(reader);

  // Windows sizes a section in whole pages, so "shorter" is asked far past
  // the block's first page.
  constexpr std::size_t kFarPastTheEnd = std::size_t{1} << 20;
  SharedMemoryBlock block;
  std::error_code error;
  ASSERT_EQ(block.Open(name_, 64, &error), SharedMemoryOpen::kCreated) << error.message();
  const struct {
    const char* what;
    std::string name;
    std::size_t size;
    std::errc expected;
  } cases[] = {
      {"shorter than asked", name_, kFarPastTheEnd, std::errc::message_size},
      {"a separator in the name", "a/" + name_, kSize, std::errc::invalid_argument},
      {"an empty name", "", kSize, std::errc::invalid_argument},
      {"no size", name_, 0, std::errc::invalid_argument},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(reader.Open(c.name, c.size), c.expected) << c.what;
    ExpectNothingOpen(reader);
  }
  ASSERT_FALSE(reader.Open(name_, 64));  // the block itself is readable
  reader.Close();
}

// Linux: a symbolic link planted in /dev/shm is not followed. Windows: an
// event holding the name in the session's namespace.
TEST_F(SharedMemoryReaderTest, SomethingElseUnderTheNameIsNotRead) {
#ifdef _WIN32
  const std::string object = "Local\\" + name_;
  HANDLE other = ::CreateEventA(nullptr, TRUE, FALSE, object.c_str());
  ASSERT_NE(other, nullptr);
#else
  const std::string link = "/dev/shm/" + name_;
  ASSERT_EQ(::symlink("/dev/null", link.c_str()), 0);
#endif
  SharedMemoryReader reader;
  EXPECT_EQ(reader.Open(name_, kSize), std::errc::invalid_argument);
  ExpectNothingOpen(reader);
#ifdef _WIN32
  ::CloseHandle(other);
#else
  ::unlink(link.c_str());
#endif
}

}  // namespace
}  // namespace corvane::vantor
