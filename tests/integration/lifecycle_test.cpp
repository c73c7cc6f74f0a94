// The service object's life through the exported functions: which of start,
// stop, reload and delete each state allows, the stop budget for busy
// workers, and the settings that are decided at creation or at the start.
#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
// After windows.h, which it needs.
#include <tlhelp32.h>
#endif

#include <chrono>
#include <filesystem>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "fixtures/ref_server.h"
#include "support/temp_folder.h"
#include "vantorlib.h"

namespace {

using corvane::vantor::fixtures::RefRule;
using corvane::vantor::fixtures::RefServer;
using corvane::vantor::fixtures::RefServerOptions;
using corvane::vantor::support::TempFolder;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

std::wstring Wide(const std::string& s) { return std::wstring(s.begin(), s.end()); }

// Threads of this process right now.
size_t ThreadCount() {
  size_t n = 0;
#ifdef _WIN32
  // The system's list of threads, those of this process counted.
  const HANDLE snapshot = ::CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return 0;
  THREADENTRY32 entry{};
  entry.dwSize = sizeof entry;
  for (BOOL more = ::Thread32First(snapshot, &entry); more;
       more = ::Thread32Next(snapshot, &entry)) {
    if (entry.th32OwnerProcessID == ::GetCurrentProcessId()) ++n;
  }
  ::CloseHandle(snapshot);
#else
  std::error_code ec;
  for (std::filesystem::directory_iterator it("/proc/self/task", ec), end; !ec && it != end;
       it.increment(ec)) {
    ++n;
  }
#endif
  return n;
}

// The count before a test's workers start. The thread sanitizer's runtime
// starts a thread of its own with the first thread a program makes: one
// short-lived thread first keeps that out of the comparison.
size_t BaselineThreadCount() {
  std::thread([] {}).join();
  return ThreadCount();
}

// Their names, for failure messages.
std::string ThreadNames() {
  std::string names;
  std::error_code ec;
  for (std::filesystem::directory_iterator it("/proc/self/task", ec), end; !ec && it != end;
       it.increment(ec)) {
    std::string name = corvane::vantor::support::ReadTextFile((it->path() / "comm").string());
    if (!name.empty() && name.back() == '\n') name.pop_back();
    names += (names.empty() ? "" : ", ") + name;
  }
  return names;
}

// Waits (up to a generous bound) for the thread count to drop to `count`: a
// joined thread may linger in /proc for a moment.
size_t WaitForThreadCount(size_t count) {
  const auto until = Clock::now() + std::chrono::seconds(5);
  size_t now = ThreadCount();
  while (now > count && Clock::now() < until) {
    std::this_thread::sleep_for(milliseconds(10));
    now = ThreadCount();
  }
  return now;
}

// The handles a test created; every one still open is deleted at the end.
class LifecycleTest : public ::testing::Test {
 protected:
  void TearDown() override {
    for (uint64_t h : handles_) {
      if (h != 0) {
        EXPECT_EQ(vtDeleteHandle(h), VTDL_OK);
      }
    }
  }
  uint64_t Create(int32_t engine, uint32_t operation) {
    uint64_t h = 0;
    EXPECT_EQ(vtCreateHandle(engine, operation, &h), VTDL_OK);
    if (h != 0) {
      EXPECT_EQ(vtSetConfigString(h, VTDL_CONFIG_KEY_DATA_PATH, data_.Wide().c_str()), VTDL_OK);
      EXPECT_EQ(vtSetConfigInteger(h, VTDL_CONFIG_KEY_ENABLE_TRUE_DNS, 0), VTDL_OK);
    }
    handles_.push_back(h);
    return h;
  }
  // Deletes a handle the test created, and forgets it.
  int32_t Delete(uint64_t h) {
    for (uint64_t& known : handles_) {
      if (known == h) known = 0;
    }
    return vtDeleteHandle(h);
  }
  TempFolder data_{"vt-lifecycle-"};
  std::vector<uint64_t> handles_;
};

TEST_F(LifecycleTest, StateTableOfStartStopAndReload) {
  for (uint32_t operation : {uint32_t{VTDL_QUERY}, uint32_t{VTDL_NO_SOCKET}}) {
    SCOPED_TRACE("operation type " + std::to_string(operation));
    const uint64_t h = Create(VTDL_FILE, operation);
    ASSERT_NE(h, 0u);
    ASSERT_EQ(vtSetConfigInteger(h, VTDL_CONFIG_KEY_THREAD_COUNT, 2), VTDL_OK);
    // Created.
    EXPECT_EQ(vtAsyncStopService(h), VTDL_NOT_INIT);
    EXPECT_EQ(vtReloadService(h), VTDL_SERVICE_STOPPED);
    // Running.
    EXPECT_EQ(vtStartService(h), VTDL_OK);
    EXPECT_EQ(vtStartService(h), VTDL_ALREADY_INIT);
    EXPECT_EQ(vtReloadService(h), VTDL_OK);
    EXPECT_EQ(vtReloadService(h), VTDL_OK);
    // Stopping: it cannot be started or reloaded again; a second stop is harmless.
    EXPECT_EQ(vtAsyncStopService(h), VTDL_OK);
    EXPECT_EQ(vtStartService(h), VTDL_ALREADY_INIT);
    EXPECT_EQ(vtReloadService(h), VTDL_SERVICE_STOPPED);
    EXPECT_EQ(vtAsyncStopService(h), VTDL_OK);
    // The configuration stays readable in every state.
    int32_t threads = 0;
    EXPECT_EQ(vtGetConfigInteger(h, VTDL_CONFIG_KEY_THREAD_COUNT, &threads), VTDL_OK);
    EXPECT_EQ(threads, 2);
    EXPECT_EQ(Delete(h), VTDL_OK);
    EXPECT_EQ(vtStartService(h), VTDL_INVALID_PARAM);  // gone
  }
}

TEST_F(LifecycleTest, ServerStatusHandleIsNeverStarted) {
  const uint64_t h = Create(VTDL_FILE, VTDL_CHK_SVR_STATUS);
  ASSERT_NE(h, 0u);
  EXPECT_EQ(vtStartService(h), VTDL_INVALID_PARAM);
  EXPECT_EQ(vtAsyncStopService(h), VTDL_INVALID_PARAM);
  EXPECT_EQ(vtReloadService(h), VTDL_INVALID_PARAM);
  // Its configuration is never frozen.
  EXPECT_EQ(vtSetConfigInteger(h, VTDL_CONFIG_KEY_CACHE_SIZE, 200), VTDL_OK);
  EXPECT_EQ(Delete(h), VTDL_OK);
}

TEST_F(LifecycleTest, HandlesDoNotShareTheirState) {
  const uint64_t query = Create(VTDL_FILE, VTDL_QUERY);
  const uint64_t no_socket = Create(VTDL_FILE, VTDL_NO_SOCKET);
  const uint64_t behavior = Create(VTDL_BEHAVIOR, VTDL_QUERY);
  ASSERT_EQ(vtSetConfigInteger(query, VTDL_CONFIG_KEY_THREAD_COUNT, 1), VTDL_OK);
  ASSERT_EQ(vtSetConfigInteger(behavior, VTDL_CONFIG_KEY_THREAD_COUNT, 1), VTDL_OK);
  ASSERT_EQ(vtStartService(query), VTDL_OK);
  ASSERT_EQ(vtStartService(no_socket), VTDL_OK);
  EXPECT_EQ(vtAsyncStopService(no_socket), VTDL_OK);
  EXPECT_EQ(vtReloadService(query), VTDL_OK);
  EXPECT_EQ(vtReloadService(behavior), VTDL_SERVICE_STOPPED);
  EXPECT_EQ(vtStartService(behavior), VTDL_OK);
  EXPECT_EQ(Delete(query), VTDL_OK);
  EXPECT_EQ(vtReloadService(behavior), VTDL_OK);
  // Only the started service's keys are frozen.
  EXPECT_EQ(vtSetConfigInteger(behavior, VTDL_CONFIG_KEY_CACHE_SIZE, 200), VTDL_ACCESS_FAIL);
  const uint64_t again = Create(VTDL_FILE, VTDL_QUERY);
  EXPECT_EQ(vtSetConfigInteger(again, VTDL_CONFIG_KEY_CACHE_SIZE, 200), VTDL_OK);
}

TEST_F(LifecycleTest, DeletingAnIdleHandleIsQuick) {
  for (uint32_t operation : {uint32_t{VTDL_QUERY}, uint32_t{VTDL_NO_SOCKET}}) {
    SCOPED_TRACE("operation type " + std::to_string(operation));
    const size_t before = BaselineThreadCount();
    const uint64_t h = Create(VTDL_FILE, operation);  // ThreadCount 5, budget 10 s
    ASSERT_EQ(vtStartService(h), VTDL_OK);
    const auto start = Clock::now();
    EXPECT_EQ(Delete(h), VTDL_OK);
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(2));
    EXPECT_LE(WaitForThreadCount(before), before) << ThreadNames();
  }
}

// Counters are opened when the handle is made; switching them on later has
// no effect. An engine type of its own keeps the counter block apart from
// every other test.
TEST_F(LifecycleTest, PerfCounterSwitchIsReadAtCreationOnly) {
  const std::filesystem::path block = "/dev/shm/PerfCounterOfEngineType977";
  std::error_code ec;
  std::filesystem::remove(block, ec);
  const uint64_t h = Create(977, VTDL_NO_SOCKET);
  ASSERT_NE(h, 0u);
  EXPECT_EQ(vtSetConfigInteger(h, VTDL_CONFIG_KEY_ENABLE_PERF_COUNTER, 1), VTDL_OK);
  int32_t value = 0;
  EXPECT_EQ(vtGetConfigInteger(h, VTDL_CONFIG_KEY_ENABLE_PERF_COUNTER, &value), VTDL_OK);
  EXPECT_EQ(value, 1);
  ASSERT_EQ(vtStartService(h), VTDL_OK);
  uint8_t digest[VTDL_DIGEST_SIZE] = {};
  vtFileKeysV1 keys{VTDL_FILE_KEYS_VERSION_1, 1, 2, 3, digest, nullptr, "e"};
  const uint8_t input[1] = {1};
  const vtQueryStruct para{VTDL_QUERY_STRUCT_VERSION, 0, h};
  vtResultStruct* result = nullptr;
  vtQuery(&para, &keys, input, sizeof input, &result);
  if (result) vtDeleteResult(result);
  EXPECT_FALSE(std::filesystem::exists(block));
  EXPECT_EQ(Delete(h), VTDL_OK);
  EXPECT_FALSE(std::filesystem::exists(block));
  std::filesystem::remove(block, ec);
}

// ---- Against the reference server -------------------------------------------

class ServedLifecycleTest : public LifecycleTest {
 protected:
  void SetUp() override { VT_START_OR_SKIP(server_); }

  // A started query handle of the file engine that asks the server.
  uint64_t Serve(int threads, int budget_seconds, int task_timeout_ms) {
    const uint64_t h = Create(VTDL_FILE, VTDL_QUERY);
    EXPECT_EQ(
        vtSetConfigString(h, VTDL_CONFIG_KEY_SERVER_HOST,
                          Wide(server_.host() + ":" + std::to_string(server_.port())).c_str()),
        VTDL_OK);
    EXPECT_EQ(vtSetConfigString(h, VTDL_CONFIG_KEY_CA_INFO_PATH, Wide(server_.ca_file()).c_str()),
              VTDL_OK);
    EXPECT_EQ(vtSetConfigInteger(h, VTDL_CONFIG_KEY_THREAD_COUNT, threads), VTDL_OK);
    EXPECT_EQ(vtSetConfigInteger(h, VTDL_CONFIG_KEY_DELETE_HANDLE_DELAY_TIME, budget_seconds),
              VTDL_OK);
    EXPECT_EQ(vtSetConfigInteger(h, VTDL_CONFIG_KEY_TASK_TIMEOUT, task_timeout_ms), VTDL_OK);
    return h;
  }
  // One question (a path of its own for each number); the status.
  static int32_t Ask(uint64_t h, uint32_t number, std::string* body = nullptr) {
    uint8_t digest[VTDL_DIGEST_SIZE] = {0x5e, 0x4f};
    vtFileKeysV1 keys{VTDL_FILE_KEYS_VERSION_1, number, 0, 0, digest, nullptr, "lifecycle"};
    const uint8_t input[4] = {1, 2, 3, 4};
    const vtQueryStruct para{VTDL_QUERY_STRUCT_VERSION, 0, h};
    vtResultStruct* result = nullptr;
    const int32_t rc = vtQuery(&para, &keys, input, sizeof input, &result);
    if (result && body) {
      const uint8_t* data = nullptr;
      int32_t size = 0;
      if (vtGetResultBlob(result, &data, &size) == VTDL_OK && data) {
        body->assign(reinterpret_cast<const char*>(data), static_cast<size_t>(size));
      }
    }
    if (result) vtDeleteResult(result);
    return rc;
  }
  // `count` workers busy with answers that take far longer than any budget;
  // their callers have given up already.
  void OccupyWorkers(uint64_t h, uint32_t count) {
    ASSERT_TRUE(server_.AddRule(RefRule{.body = "much too late", .delay_ms = 30000}));
    std::vector<std::thread> askers;
    for (uint32_t i = 0; i < count; ++i) {
      askers.emplace_back([h, i] { EXPECT_EQ(Ask(h, 1000 + i), VTDL_TIMEOUT); });
    }
    for (auto& t : askers) t.join();
    ASSERT_EQ(server_.WaitForRequests(count).size(), count);
  }

  RefServer server_{RefServerOptions{.tls = true}};
};

TEST_F(ServedLifecycleTest, ZeroBudgetEndsEveryBusyWorkerAtOnce) {
  const size_t before = BaselineThreadCount();
  const uint64_t h = Serve(3, 0, 200);
  ASSERT_EQ(vtStartService(h), VTDL_OK);
  EXPECT_GE(ThreadCount(), before + 3);
  OccupyWorkers(h, 3);
  const auto start = Clock::now();
  EXPECT_EQ(Delete(h), VTDL_OK);
  // Far below the answers' 30 s delay; the three transfers were abandoned.
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(5));
  EXPECT_LE(WaitForThreadCount(before), before) << ThreadNames();
}

TEST_F(ServedLifecycleTest, BudgetIsSpentWaitingForABusyWorker) {
  const size_t before = BaselineThreadCount();
  const uint64_t h = Serve(1, 1, 200);
  ASSERT_EQ(vtStartService(h), VTDL_OK);
  OccupyWorkers(h, 1);
  const auto start = Clock::now();
  EXPECT_EQ(Delete(h), VTDL_OK);
  const auto took = Clock::now() - start;
  EXPECT_GE(took, milliseconds(900));
  EXPECT_LT(took, std::chrono::seconds(6));
  EXPECT_LE(WaitForThreadCount(before), before) << ThreadNames();
}

TEST_F(ServedLifecycleTest, EarlierStopCountsAgainstTheBudget) {
  const size_t before = BaselineThreadCount();
  const uint64_t h = Serve(1, 2, 200);
  ASSERT_EQ(vtStartService(h), VTDL_OK);
  OccupyWorkers(h, 1);
  ASSERT_EQ(vtAsyncStopService(h), VTDL_OK);
  EXPECT_EQ(Ask(h, 1), VTDL_SERVICE_STOPPED);
  std::this_thread::sleep_for(milliseconds(2300));
  // The budget ran out while the host waited: no joins, no bucket polling
  // (a fresh budget would be spent in full here: two and a half seconds).
  const auto start = Clock::now();
  EXPECT_EQ(Delete(h), VTDL_OK);
  EXPECT_LT(Clock::now() - start, milliseconds(1500));
  EXPECT_LE(WaitForThreadCount(before), before) << ThreadNames();
}

TEST_F(ServedLifecycleTest, MultiProcessCacheStaysInMemory) {
  ASSERT_TRUE(server_.AddRule(RefRule{.body = "cached answer", .max_age = 600}));
  for (int multi : {0, 1}) {
    SCOPED_TRACE("EnableMultiProcess " + std::to_string(multi));
    TempFolder data("vt-lifecycle-multi-");
    const uint64_t h = Serve(1, 2, 10000);
    ASSERT_EQ(vtSetConfigString(h, VTDL_CONFIG_KEY_DATA_PATH, data.Wide().c_str()), VTDL_OK);
    ASSERT_EQ(vtSetConfigInteger(h, VTDL_CONFIG_KEY_ENABLE_MULTI_PROCESS, multi), VTDL_OK);
    ASSERT_EQ(vtStartService(h), VTDL_OK);
    ASSERT_TRUE(server_.ClearRequests());
    for (int round = 0; round < 2; ++round) {
      std::string body;
      EXPECT_EQ(Ask(h, 7, &body), VTDL_OK);
      EXPECT_EQ(body, "cached answer");
    }
    EXPECT_EQ(server_.requests().size(), 1u);  // the second answer came from the cache
    EXPECT_EQ(Delete(h), VTDL_OK);
    EXPECT_EQ(std::filesystem::exists(data.File("vnr_file_cache.dat")), multi == 0);
  }
}

}  // namespace
