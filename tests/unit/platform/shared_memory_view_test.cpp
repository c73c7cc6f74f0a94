// The read-only view a monitor takes of a block the library made.
#include "platform/shared_memory_view.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "platform/process_info.h"
#include "platform/shared_memory.h"

namespace corvane::vantor {
namespace {

// Checks that SharedMemoryView shows the live memory of a SharedMemoryBlock and refuses what it
// cannot map. The block has to be opened first, because the view only opens what already exists.
// Both share the fixture's name, which TearDown removes after the test's own block and view have
// gone out of scope.
class SharedMemoryViewTest : public ::testing::Test {
 protected:
  void TearDown() override { RemoveSharedMemory(name_); }
  const std::string name_ = "vt-view-test-" + std::to_string(CurrentProcessId());
};

TEST_F(SharedMemoryViewTest, SeesWhatTheBlocksWriterWrote) {
  SharedMemoryBlock block;
  std::error_code error;
  ASSERT_EQ(block.Open(name_, 384, &error), SharedMemoryOpen::kCreated) << error.message();
  std::memcpy(block.data(), "counted", 8);

  SharedMemoryView view;
  ASSERT_EQ(view.Open(name_, 384, &error), SharedMemoryViewOpen::kOpened) << error.message();
  EXPECT_STREQ(static_cast<const char*>(view.data()), "counted");
  // Written after the view was opened, at offset 8, just past the 7 letters and terminating zero
  // of the first text.
  std::memcpy(static_cast<char*>(block.data()) + 8, "later", 6);
  EXPECT_STREQ(static_cast<const char*>(view.data()) + 8, "later");  // one memory, not a copy
}

TEST_F(SharedMemoryViewTest, MissingShortOrMisnamedBlocksAreNotMapped) {
  SharedMemoryView view;
  std::error_code error;
  // Must run before the block below is created: here the name does not exist yet.
  EXPECT_EQ(view.Open(name_, 384, &error), SharedMemoryViewOpen::kFailed);
  EXPECT_TRUE(error);
  EXPECT_EQ(view.data(), nullptr);

  SharedMemoryBlock block;
  ASSERT_EQ(block.Open(name_, 64, &error), SharedMemoryOpen::kCreated) << error.message();
  // Cleared so that the error checked next can only come from the second refusal.
  error.clear();
  EXPECT_EQ(view.Open(name_, 384, &error), SharedMemoryViewOpen::kFailed);  // shorter than asked
  EXPECT_TRUE(error);
  EXPECT_EQ(view.Open("a/b", 384, &error), SharedMemoryViewOpen::kFailed);
  EXPECT_EQ(view.Open(name_, 0, &error), SharedMemoryViewOpen::kFailed);
}

}  // namespace
}  // namespace corvane::vantor
