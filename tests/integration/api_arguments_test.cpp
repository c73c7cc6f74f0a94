// The exported functions' argument and handle checks, through the shared
// library.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <thread>

#include "vantorlib.h"

namespace {

// Calls the exported C functions with good and bad arguments and checks both the status and what
// is left in the caller's output. The fixture owns at most one handle, made by Create and deleted
// in TearDown. An engine and operation pair admits one live handle at a time, so a handle left
// behind would make a later test's creation of the same pair fail.
constexpr uint64_t kUnknownHandle = 0x7fff0000u;

// One handle of the pair for the length of a test.
class HandleTest : public ::testing::Test {
 protected:
  // A failed ASSERT returns from Create alone; the calling test's body runs on.
  void Create(int32_t engine, uint32_t operation) {
    ASSERT_EQ(vtCreateHandle(engine, operation, &handle_), VTDL_OK);
    ASSERT_NE(handle_, 0u);
  }
  // Runs after a failed assertion too, so the pair is freed for the next test.
  void TearDown() override {
    if (handle_ != 0) {
      EXPECT_EQ(vtDeleteHandle(handle_), VTDL_OK);
    }
  }
  // Zero means there is nothing to delete. A test that deletes the handle itself must reset this,
  // or TearDown deletes it a second time and fails.
  uint64_t handle_ = 0;
};

TEST(CreateHandleTest, OperationTypeOutsideTheThreeIsRefused) {
  // The 99 is a marker: it must survive the refused calls.
  uint64_t handle = 99;
  EXPECT_EQ(vtCreateHandle(VTDL_FILE, 0, &handle), VTDL_INVALID_PARAM);
  EXPECT_EQ(vtCreateHandle(VTDL_FILE, 4, &handle), VTDL_INVALID_PARAM);
  EXPECT_EQ(vtCreateHandle(VTDL_FILE, VTDL_QUERY, nullptr), VTDL_INVALID_PARAM);
  EXPECT_EQ(handle, 99u);
}

TEST_F(HandleTest, EngineTypeIsNotCheckedAtCreation) { Create(7, VTDL_QUERY); }

TEST_F(HandleTest, SecondHandleOfAPairIsRefusedAndTheOutIsUntouched) {
  Create(VTDL_BEHAVIOR, VTDL_NO_SOCKET);
  uint64_t second = 4242;
  EXPECT_EQ(vtCreateHandle(VTDL_BEHAVIOR, VTDL_NO_SOCKET, &second), VTDL_ALREADY_INIT);
  EXPECT_EQ(second, 4242u);
}

TEST_F(HandleTest, IdsAreNotReusedAfterDeletion) {
  Create(VTDL_FILE, VTDL_CHK_SVR_STATUS);
  const uint64_t first = handle_;
  ASSERT_EQ(vtDeleteHandle(first), VTDL_OK);
  // Reset before creating again, since a refused creation leaves the output as it was and TearDown
  // would then delete the old id.
  handle_ = 0;
  Create(VTDL_FILE, VTDL_CHK_SVR_STATUS);
  // Ids grow, so a stale handle cannot reach a service created later.
  EXPECT_GT(handle_, first);
  EXPECT_EQ(handle_ >> 32, 0u);  // zero-extended 32-bit id
}

// Every function that takes a handle, against the zero handle and one that
// was never handed out: deleting tells the two apart, the rest refuse both.
TEST(HandleFunctionsTest, ZeroAndUnknownHandlesAreRefused) {
  const struct {
    uint64_t handle;
    int32_t delete_status;
  } handles[] = {{0, VTDL_INVALID_PARAM}, {kUnknownHandle, VTDL_NOT_FOUND}};
  int32_t value = 0;
  wchar_t text[8];
  int32_t http = 0;
  double seconds = 0;
  // The other arguments are valid, so the handle alone can be the reason for a refusal.
  const struct {
    const char* name;
    std::function<int32_t(uint64_t)> call;
  } calls[] = {
      {"vtStartService", [](uint64_t h) { return vtStartService(h); }},
      {"vtAsyncStopService", [](uint64_t h) { return vtAsyncStopService(h); }},
      {"vtReloadService", [](uint64_t h) { return vtReloadService(h); }},
      {"vtSetConfigInteger",
       [](uint64_t h) { return vtSetConfigInteger(h, VTDL_CONFIG_KEY_TASK_TIMEOUT, 1); }},
      {"vtGetConfigInteger",
       [&](uint64_t h) { return vtGetConfigInteger(h, VTDL_CONFIG_KEY_TASK_TIMEOUT, &value); }},
      {"vtSetConfigString",
       [](uint64_t h) { return vtSetConfigString(h, VTDL_CONFIG_KEY_SERVER_HOST, L"x"); }},
      {"vtGetConfigString",
       [&](uint64_t h) { return vtGetConfigString(h, VTDL_CONFIG_KEY_SERVER_HOST, text, 8); }},
      {"vtChkServerStatus", [&](uint64_t h) { return vtChkServerStatus(h, 100, &http, &seconds); }},
  };
  for (const auto& h : handles) {
    SCOPED_TRACE(h.handle);
    for (const auto& c : calls) EXPECT_EQ(c.call(h.handle), VTDL_INVALID_PARAM) << c.name;
    EXPECT_EQ(vtDeleteHandle(h.handle), h.delete_status);
  }
}

TEST_F(HandleTest, NullValuePointersAreRefused) {
  Create(VTDL_FILE, VTDL_NO_SOCKET);
  EXPECT_EQ(vtGetConfigInteger(handle_, VTDL_CONFIG_KEY_TASK_TIMEOUT, nullptr), VTDL_INVALID_PARAM);
  EXPECT_EQ(vtSetConfigString(handle_, VTDL_CONFIG_KEY_SERVER_HOST, nullptr), VTDL_INVALID_PARAM);
  EXPECT_EQ(vtGetConfigString(handle_, VTDL_CONFIG_KEY_SERVER_HOST, nullptr, 8),
            VTDL_INVALID_PARAM);
}

TEST_F(HandleTest, OnlyTheLow32BitsSelectTheService) {
  Create(VTDL_FILE, VTDL_NO_SOCKET);
  // Id 5 would become 0x0000abcd00000005. The value is set through this form and read through the
  // plain handle, which shows that both reach the same service.
  const uint64_t decorated = handle_ | (uint64_t{0xabcd} << 32);
  ASSERT_EQ(vtSetConfigInteger(decorated, VTDL_CONFIG_KEY_TASK_TIMEOUT, 1234), VTDL_OK);
  int32_t value = 0;
  ASSERT_EQ(vtGetConfigInteger(handle_, VTDL_CONFIG_KEY_TASK_TIMEOUT, &value), VTDL_OK);
  EXPECT_EQ(value, 1234);
}

TEST_F(HandleTest, ConfigurationStatusesPassThrough) {
  Create(VTDL_FILE, VTDL_NO_SOCKET);
  int32_t value = 0;
  EXPECT_EQ(vtGetConfigInteger(handle_, 99999, &value), VTDL_NOT_FOUND);
  // The key is known here and the value 0 is what is refused, hence a different status from the
  // unknown key above.
  EXPECT_EQ(vtSetConfigInteger(handle_, VTDL_CONFIG_KEY_ENABLE_HTTPS, 0), VTDL_OUT_OF_BOUNDARY);
  wchar_t text[4];
  // An integer key is not found through the string getter.
  EXPECT_EQ(vtGetConfigString(handle_, VTDL_CONFIG_KEY_TASK_TIMEOUT, text, 4), VTDL_NOT_FOUND);
}

TEST_F(HandleTest, ConfigStringIsTruncatedToTheBuffer) {
  Create(VTDL_FILE, VTDL_NO_SOCKET);
  ASSERT_EQ(vtSetConfigString(handle_, VTDL_CONFIG_KEY_SERVER_HOST, L"abcdefghij"), VTDL_OK);

  wchar_t small[4] = {L'x', L'x', L'x', L'x'};
  // Ten characters into four places: three are copied, then the terminator, and the status still
  // reports the cut.
  EXPECT_EQ(vtGetConfigString(handle_, VTDL_CONFIG_KEY_SERVER_HOST, small, 4), VTDL_FAIL);
  EXPECT_EQ(std::wstring(small), L"abc");

  wchar_t untouched[2] = {L'q', L'q'};
  // With size 0 there is no room even for a terminator, so nothing is written.
  EXPECT_EQ(vtGetConfigString(handle_, VTDL_CONFIG_KEY_SERVER_HOST, untouched, 0), VTDL_FAIL);
  EXPECT_EQ(untouched[0], L'q');

  // Ten characters and the terminator fit exactly; one place fewer loses the last character.
  wchar_t exact[11];
  EXPECT_EQ(vtGetConfigString(handle_, VTDL_CONFIG_KEY_SERVER_HOST, exact, 11), VTDL_OK);
  EXPECT_EQ(std::wstring(exact), L"abcdefghij");
  wchar_t one_short[10];
  EXPECT_EQ(vtGetConfigString(handle_, VTDL_CONFIG_KEY_SERVER_HOST, one_short, 10), VTDL_FAIL);
  EXPECT_EQ(std::wstring(one_short), L"abcdefghi");
}

TEST_F(HandleTest, HandleDeletedWhileAnotherThreadUsesIt) {
  Create(VTDL_FILE, VTDL_NO_SOCKET);
  // The thread uses this copy because handle_ is cleared below while it may still be running.
  const uint64_t handle = handle_;
  std::atomic<bool> saw_refusal{false};
  std::atomic<bool> started{false};
  std::atomic<bool> deleted{false};
  // Calls go on until one is refused; a call that starts after the delete
  // returned must be.
  std::thread user([&] {
    for (;;) {
      // Read before the call: if true, the delete had already returned and this call must be
      // refused. Read afterwards, it could end the loop on a call that succeeded while overlapping
      // the delete.
      const bool after_delete = deleted;
      int32_t value = 0;
      const int32_t rc = vtGetConfigInteger(handle, VTDL_CONFIG_KEY_TASK_TIMEOUT, &value);
      // Set after the first call, so the delete meets a thread already using the handle.
      started = true;
      if (rc == VTDL_INVALID_PARAM)
        saw_refusal = true;
      else if (rc != VTDL_OK)
        ADD_FAILURE() << "status " << rc;
      // The second condition ends the loop even if no refusal comes, so the test fails at the last
      // check instead of hanging in join.
      if (saw_refusal || after_delete) break;
    }
  });
  while (!started) std::this_thread::yield();
  EXPECT_EQ(vtDeleteHandle(handle), VTDL_OK);
  deleted = true;
  handle_ = 0;
  user.join();
  EXPECT_TRUE(saw_refusal);
}

TEST(VersionTest, NeedsRoomForTheTerminator) {
  char buffer[32];
  ASSERT_EQ(vtGetVersion(buffer, sizeof buffer), VTDL_OK);
  EXPECT_EQ(std::string(buffer), std::to_string(VANTORLIB_VERSION_MAJOR) + "." +
                                     std::to_string(VANTORLIB_VERSION_MINOR) + "." +
                                     std::to_string(VANTORLIB_VERSION_PATCH));
  // The length leaves out the terminator: for "1.2.3" it is 5, so size 5 is refused and 6
  // accepted.
  const size_t length = std::strlen(buffer);
  char exact[32];
  std::memset(exact, 'x', sizeof exact);
  EXPECT_EQ(vtGetVersion(exact, length), VTDL_INVALID_PARAM);
  EXPECT_EQ(exact[0], 'x');
  EXPECT_EQ(vtGetVersion(exact, length + 1), VTDL_OK);
  EXPECT_EQ(vtGetVersion(nullptr, 32), VTDL_INVALID_PARAM);
}

// VTDL_FAIL is the answer "not enabled" here, so the result depends on the OpenSSL setup of the
// machine running the test.
TEST(FipsTest, DefaultOpenSslIsNotInFipsMode) {
  // The test environment runs OpenSSL with its default configuration.
  EXPECT_EQ(vtCheckFipsEnabled(), VTDL_FAIL);
}

}  // namespace
