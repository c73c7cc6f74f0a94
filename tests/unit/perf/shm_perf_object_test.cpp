// The counter block as other processes see it: a monitor that maps the named
// object read-only and reads fixed offsets, and a second library process that
// attaches to the same block.
#include "perf/shm_perf_object.h"

#ifndef _WIN32
#include <fcntl.h>
#include <pwd.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <array>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "fixtures/private_dev_shm.h"
#include "platform/process_info.h"
#include "platform/shared_memory.h"
#include "platform/shared_memory_reader.h"
#include "support/posix_only.h"
#include "support/temp_folder.h"
#include "support/this_program.h"
#include "vantorlib_counters.h"

namespace corvane::vantor {
namespace {

using Block = std::array<unsigned char, kShmPerfBlockSize>;

// Offsets a monitor reads, from the public header's layout.
enum : size_t {
  // The locks sit between the status and kQueries. From kQueries to the end of the block the tests
  // step by 8 bytes, so each field there, the reserved ones included, has to be a 64-bit value.
  kStatus = offsetof(vtPerfCounterBlock, status),
  kQueries = offsetof(vtPerfCounterBlock, query_count),
  kServerQueries = offsetof(vtPerfCounterBlock, server_query_count),
  kServerTimeTotal = offsetof(vtPerfCounterBlock, server_time_total),
  kServerTimeMin = offsetof(vtPerfCounterBlock, server_time_min),
  kServerTimeAvg = offsetof(vtPerfCounterBlock, server_time_avg),
  kServerTimeMax = offsetof(vtPerfCounterBlock, server_time_max),
  kServerFailures = offsetof(vtPerfCounterBlock, server_failures),
  kHttpErrors = offsetof(vtPerfCounterBlock, http_errors),
  kTimeouts = offsetof(vtPerfCounterBlock, timeouts),
  kReserved1 = offsetof(vtPerfCounterBlock, reserved1),
  kQueryTimeTotal = offsetof(vtPerfCounterBlock, query_time_total),
  kQueryTimeMin = offsetof(vtPerfCounterBlock, query_time_min),
  kQueryTimeAvg = offsetof(vtPerfCounterBlock, query_time_avg),
  kQueryTimeMax = offsetof(vtPerfCounterBlock, query_time_max),
  kReqHeader = offsetof(vtPerfCounterBlock, request_header_bytes),
  kReqBody = offsetof(vtPerfCounterBlock, request_body_bytes),
  kRespBody = offsetof(vtPerfCounterBlock, response_body_bytes),
  kRespHeader = offsetof(vtPerfCounterBlock, response_header_bytes),
  kTotalBytes = offsetof(vtPerfCounterBlock, total_bytes),
  kConnects = offsetof(vtPerfCounterBlock, connects),
  kHitBase = offsetof(vtPerfCounterBlock, hit_ratio_base),
  kCacheEntries = offsetof(vtPerfCounterBlock, cache_entries),
  kCacheHits = offsetof(vtPerfCounterBlock, cache_hits),
  kHitPercent = offsetof(vtPerfCounterBlock, cache_hit_percentage),
  kReserved2 = offsetof(vtPerfCounterBlock, reserved2),
  kServerChecks = offsetof(vtPerfCounterBlock, server_checks),
  kDnsQueries = offsetof(vtPerfCounterBlock, dns_queries),
};

// Copied with memcpy, because a byte array promises no 8-byte alignment and a cast pointer would
// break the aliasing rules.
uint64_t U64(const Block& b, size_t offset) {
  uint64_t v;
  std::memcpy(&v, b.data() + offset, sizeof v);
  return v;
}

uint32_t U32(const Block& b, size_t offset) {
  uint32_t v;
  std::memcpy(&v, b.data() + offset, sizeof v);
  return v;
}

#ifndef _WIN32
// What a monitor sees: another process maps the object read-only and copies
// the block back through a pipe.
bool ReadAsMonitor(const std::string& name, Block* out) {
  int fds[2];
  if (pipe(fds) != 0) return false;
  pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    int fd = shm_open(("/" + name).c_str(), O_RDONLY, 0);
    if (fd < 0) _exit(2);
    void* p = mmap(nullptr, kShmPerfBlockSize, PROT_READ, MAP_SHARED, fd, 0);
    if (p == MAP_FAILED) _exit(3);
    ssize_t n = write(fds[1], p, kShmPerfBlockSize);
    _exit(n == static_cast<ssize_t>(kShmPerfBlockSize) ? 0 : 4);
  }
  close(fds[1]);
  size_t got = 0;
  while (got < out->size()) {
    ssize_t n = read(fds[0], out->data() + got, out->size() - got);
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  return got == out->size() && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}
#else
// What a monitor sees: the named mapping through a read-only view of its own
// (in this process: the tests that need a second process are POSIX only).
bool ReadAsMonitor(const std::string& name, Block* out) {
  SharedMemoryReader reader;
  if (reader.Open(name, kShmPerfBlockSize)) return false;
  std::memcpy(out->data(), reader.data(), out->size());
  return true;
}
#endif

// A writable view of the block, for a test standing in for another process
// (setting the monitor-owned base correction, holding a lock).
class RawView {
 public:
#ifdef _WIN32
  // The platform's own block, attached to the existing mapping.
  explicit RawView(const std::string& name) {
    std::error_code error;
    if (block_.Open(name, kShmPerfBlockSize, &error) == SharedMemoryOpen::kAttached) {
      base_ = static_cast<unsigned char*>(block_.data());
    }
  }
#else
  explicit RawView(const std::string& name) {
    fd_ = shm_open(("/" + name).c_str(), O_RDWR, 0);
    if (fd_ >= 0) {
      void* p = mmap(nullptr, kShmPerfBlockSize, PROT_READ | PROT_WRITE, MAP_SHARED, fd_, 0);
      if (p != MAP_FAILED) base_ = static_cast<unsigned char*>(p);
    }
  }
  ~RawView() {
    if (base_) munmap(base_, kShmPerfBlockSize);
    if (fd_ >= 0) close(fd_);
  }
#endif
  bool ok() const { return base_ != nullptr; }
  void Put(size_t offset, uint64_t v) { std::memcpy(base_ + offset, &v, sizeof v); }
  // Takes lock `index` (0 to 4) exclusively, as another process would.
  bool TryLock(int index) {
    return TryLockSharedSlot(Slot(index), true, std::chrono::nanoseconds(0));
  }
  void Lock(int index) {
    while (!TryLock(index)) std::this_thread::yield();
  }
  void Unlock(int index) { UnlockSharedSlot(Slot(index), true); }

 private:
  void* Slot(int index) { return base_ + 4 + 32 * index; }

#ifdef _WIN32
  SharedMemoryBlock block_;
#else
  int fd_ = -1;
#endif
  unsigned char* base_ = nullptr;
};

// The updates the tests below count or see dropped, one by one.
enum Op { kQuery, kHit, kTraffic, kDns, kOps };

// The second process of the tests below: this program started again with
// VT_SHM_CHILD_ROLE saying what it does to the block VT_SHM_CHILD_BLOCK
// (VT_SHM_CHILD_FILE: where it answers); its exit code is the outcome.
int SecondProcess(const std::string& role, const std::string& name, const std::string& file) {
  if (role == "attach-while-held") {
    CShmPerfObjectEx other;
    if (!other.Initialize(name)) return 10;
    if (other.Counters()->query_count != 2) return 11;
    // Attaching must leave the held lock held.
    RawView raw(name);
    if (!raw.ok() || raw.TryLock(1)) return 12;
    return 0;
  }
  if (role == "reset-and-count") {
    CShmPerfObjectEx other;
    if (!other.Initialize(name)) return 10;
    other.ResetCounters();
    other.CountQuery();
    other.CountDnsQuery();
    return 0;
  }
  if (role == "update") {
    CShmPerfObjectEx mine;
    if (!mine.Initialize(name)) return 10;
    uint64_t dropped[kOps] = {};
    auto count = [&](Op op, const std::function<void()>& update) {
      const uint64_t before = mine.DroppedUpdates();
      update();
      dropped[op] += mine.DroppedUpdates() - before;
    };
    for (int r = 0; r < 400; ++r) {
      count(kQuery, [&] { mine.CountQuery(); });
      count(kHit, [&] { mine.CountCacheHit(); });
      count(kTraffic, [&] { mine.AddTraffic(1, 2, 3, 4); });
      mine.CountServerCheck();
      count(kDns, [&] { mine.CountDnsQuery(); });
    }
    std::ofstream out(file);
    for (const uint64_t d : dropped) out << d << "\n";
    return out.flush() ? 0 : 11;
  }
  if (role == "die-holding" || role == "keep-holding") {
    RawView raw(name);
    if (!raw.ok()) return 10;
    raw.Lock(4);                          // lock 5
    raw.Lock(0);                          // lock 1
    if (role == "die-holding") return 0;  // never released
    if (!std::ofstream(file).flush()) return 11;
    for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
  }
  return 20;
}

TEST(ShmPerfSecondProcess, Run) {
  const char* role = std::getenv("VT_SHM_CHILD_ROLE");
  const char* name = std::getenv("VT_SHM_CHILD_BLOCK");
  const char* file = std::getenv("VT_SHM_CHILD_FILE");
  if (!role || !name) GTEST_SKIP() << "runs only as a second process";
  std::_Exit(SecondProcess(role, name, file ? file : ""));
}

class ShmPerfObjectTest : public ::testing::Test {
 protected:
  void SetUp() override {
    static std::atomic<int> serial{0};
    name_ = "VantorPerfTest" + std::to_string(CurrentProcessId()) + "_" + std::to_string(serial++);
    RemoveSharedMemory(name_);
  }
  void TearDown() override { RemoveSharedMemory(name_); }

  // Starts the second process in `role` on this test's block.
  bool StartSecond(support::ThisProgramAs& child, const std::string& role,
                   const std::string& file = {}) {
    return child.Start(
        "ShmPerfSecondProcess.Run",
        {{"VT_SHM_CHILD_ROLE", role}, {"VT_SHM_CHILD_BLOCK", name_}, {"VT_SHM_CHILD_FILE", file}});
  }
  // Runs it to its end: its exit code.
  int RunSecond(const std::string& role, const std::string& file = {}) {
    support::ThisProgramAs child;
    if (!StartSecond(child, role, file)) return -1;
    return child.Wait();
  }

  Block Monitor() {
    Block b{};
    EXPECT_TRUE(ReadAsMonitor(name_, &b));
    return b;
  }

  std::string name_;
};

TEST(PerfCounterName, EngineTypeInDecimal) {
  EXPECT_EQ(PerfCounterObjectName(1), "PerfCounterOfEngineType1");
  EXPECT_EQ(PerfCounterObjectName(2), "PerfCounterOfEngineType2");
  EXPECT_EQ(PerfCounterObjectName(12), "PerfCounterOfEngineType12");
}

TEST_F(ShmPerfObjectTest, NewBlockReadsStatusOneAndZeroCounters) {
  CShmPerfObjectEx perf;
  ASSERT_TRUE(perf.Initialize(name_));
  EXPECT_TRUE(perf.IsMapped());
  EXPECT_TRUE(perf.IsPersistent());
  EXPECT_EQ(perf.Name(), name_);
  perf.ResetCounters();

  Block b = Monitor();
  EXPECT_EQ(U32(b, kStatus), 1u);
  for (size_t off = kQueries; off < kShmPerfBlockSize; off += 8) {
    EXPECT_EQ(U64(b, off), 0u) << "offset " << off;
  }
}

// Linux: the block stays in /dev/shm after its object, for a monitor that
// comes later. Windows: a named section lives while some handle holds it, so
// a monitor holding it still reads the last counts, and once that monitor lets
// go too the section is gone.
TEST_F(ShmPerfObjectTest, BlockOutlivesItsObject) {
#ifdef _WIN32
  SharedMemoryReader monitor;
#endif
  {
    CShmPerfObjectEx perf;
    ASSERT_TRUE(perf.Initialize(name_));
#ifdef _WIN32
    ASSERT_FALSE(monitor.Open(name_, kShmPerfBlockSize));
#endif
    perf.CountQuery();
  }
#ifdef _WIN32
  Block b{};
  std::memcpy(b.data(), monitor.data(), b.size());
  monitor.Close();
  Block after{};
  EXPECT_FALSE(ReadAsMonitor(name_, &after)) << "the last handle took the section with it";
#else
  Block b = Monitor();
#endif
  EXPECT_EQ(U32(b, kStatus), 1u);
  EXPECT_EQ(U64(b, kQueries), 1u);
}

struct UpdateCase {
  const char* name;
  std::function<void(CShmPerfObjectEx&)> update;
  std::map<size_t, uint64_t> expected;  // every other counter stays 0
};

TEST_F(ShmPerfObjectTest, EachUpdateWritesItsOwnCounters) {
  const std::vector<UpdateCase> cases = {
      {"CountQuery", [](auto& p) { p.CountQuery(); }, {{kQueries, 1}}},
      {"CountTimeout", [](auto& p) { p.CountTimeout(); }, {{kTimeouts, 1}}},
      {"CountFailure",
       [](auto& p) { p.CountFailure(); },
       {{kServerQueries, 1}, {kServerFailures, 1}}},
      {"CountHttpError", [](auto& p) { p.CountHttpError(); }, {{kHttpErrors, 1}}},
      {"AddConnects",
       [](auto& p) {
         p.AddConnects(3);
         p.AddConnects(2);
       },
       {{kConnects, 5}}},
      {"AddTraffic",
       [](auto& p) {
         // Each call also counts one server query, and the total sums all four sizes: 101 + 22 +
         // 3003 + 404 = 3530.
         p.AddTraffic(100, 20, 3000, 400);
         p.AddTraffic(1, 2, 3, 4);
       },
       {{kServerQueries, 2},
        {kReqHeader, 101},
        {kReqBody, 22},
        {kRespBody, 3003},
        {kRespHeader, 404},
        {kTotalBytes, 3530}}},
      {"CountCacheHit", [](auto& p) { p.CountCacheHit(); }, {{kCacheHits, 1}}},
      {"SetCacheEntries",
       [](auto& p) {
         p.SetCacheEntries(7);
         p.SetCacheEntries(42);
       },
       {{kCacheEntries, 42}}},
      {"CountServerCheck",
       [](auto& p) {
         p.CountServerCheck();
         p.CountServerCheck();
       },
       {{kServerChecks, 2}}},
      {"CountDnsQuery", [](auto& p) { p.CountDnsQuery(); }, {{kDnsQueries, 1}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CShmPerfObjectEx perf;
    ASSERT_TRUE(perf.Initialize(name_));
    // All cases share one persistent block, so without this the counts of the case before would
    // show up as unexpected values.
    perf.ResetCounters();
    c.update(perf);
    Block b = Monitor();
    for (size_t off = kQueries; off < kShmPerfBlockSize; off += 8) {
      auto it = c.expected.find(off);
      EXPECT_EQ(U64(b, off), it == c.expected.end() ? 0u : it->second) << "offset " << off;
    }
  }
}

TEST_F(ShmPerfObjectTest, QueryTimeMinimumTreatsZeroAsUnset) {
  CShmPerfObjectEx perf;
  ASSERT_TRUE(perf.Initialize(name_));
  perf.ResetCounters();

  // The minimum goes from 0, meaning unset, to 5. The average stays 0, as its divisor, the queries
  // asked, is still 0.
  perf.AddQueryTime(5);
  Block b = Monitor();
  EXPECT_EQ(U64(b, kQueryTimeMin), 5u);
  EXPECT_EQ(U64(b, kQueryTimeAvg), 0u);  // no query counted yet

  // 0 is below 5 and becomes the minimum, which from then on reads as unset again.
  perf.AddQueryTime(0);
  b = Monitor();
  EXPECT_EQ(U64(b, kQueryTimeMin), 0u);

  perf.CountQuery();
  perf.CountQuery();
  perf.CountQuery();
  // The stored 0 counts as unset, so 7 becomes the minimum although 5 and 0 came before. The total
  // is 5 + 0 + 7 = 12.
  perf.AddQueryTime(7);
  b = Monitor();
  EXPECT_EQ(U64(b, kQueryTimeMin), 7u);
  EXPECT_EQ(U64(b, kQueryTimeMax), 7u);
  EXPECT_EQ(U64(b, kQueryTimeTotal), 12u);
  EXPECT_EQ(U64(b, kQueryTimeAvg), 4u);  // 12 / 3 queries asked
}

TEST_F(ShmPerfObjectTest, ServerTimeAverageCountsServerQueries) {
  CShmPerfObjectEx perf;
  ASSERT_TRUE(perf.Initialize(name_));
  perf.ResetCounters();

  // AddTraffic and CountFailure each count one server query, so the average is (30 + 10) / 2 = 20;
  // with the query below as a third it would be 13.
  perf.AddTraffic(1, 1, 1, 1);
  perf.AddServerTime(30);
  perf.CountFailure();
  perf.AddServerTime(10);
  perf.CountQuery();  // queries asked do not count here

  Block b = Monitor();
  EXPECT_EQ(U64(b, kServerTimeTotal), 40u);
  EXPECT_EQ(U64(b, kServerTimeMin), 10u);
  EXPECT_EQ(U64(b, kServerTimeMax), 30u);
  EXPECT_EQ(U64(b, kServerTimeAvg), 20u);
}

TEST_F(ShmPerfObjectTest, HitPercentageUsesTheBaseCorrection) {
  CShmPerfObjectEx perf;
  ASSERT_TRUE(perf.Initialize(name_));
  perf.ResetCounters();

  // The divisor, queries minus base, is 0 here; the result must be 0 and no division may happen.
  perf.CountCacheHit();  // hits without queries: queries equal the base
  EXPECT_EQ(U64(Monitor(), kHitPercent), 0u);

  perf.CountQuery();
  perf.CountQuery();
  perf.CountQuery();
  EXPECT_EQ(U64(Monitor(), kHitPercent), 33u);

  RawView raw(name_);
  ASSERT_TRUE(raw.ok());
  raw.Put(kHitBase, 1);
  // Without the base the result would be 1 * 100 / 4 = 25.
  perf.CountQuery();  // 4 asked, base 1: 1 * 100 / 3
  EXPECT_EQ(U64(Monitor(), kHitPercent), 33u);
  perf.CountCacheHit();  // 2 * 100 / 3
  EXPECT_EQ(U64(Monitor(), kHitPercent), 66u);
}

TEST_F(ShmPerfObjectTest, ResetKeepsStatusAndBaseCorrectionOnly) {
  CShmPerfObjectEx perf;
  ASSERT_TRUE(perf.Initialize(name_));
  {
    RawView raw(name_);
    ASSERT_TRUE(raw.ok());
    // Every field gets its own value, so the kept base can be told from any other field. Starting
    // at kQueries spares the status and the lock words, which have to stay usable for the reset.
    for (size_t off = kQueries; off < kShmPerfBlockSize; off += 8) raw.Put(off, 0x1234 + off);
  }
  perf.ResetCounters();

  Block b = Monitor();
  EXPECT_EQ(U32(b, kStatus), 1u);
  for (size_t off = kQueries; off < kShmPerfBlockSize; off += 8) {
    EXPECT_EQ(U64(b, off), off == kHitBase ? 0x1234 + off : 0u) << "offset " << off;
  }
  // The locks still work after the reset.
  perf.CountDnsQuery();
  EXPECT_EQ(perf.ReadDnsQueryCount(), 1u);
}

TEST_F(ShmPerfObjectTest, SecondProcessAttachesWithoutReinitialisingLocks) {
  CShmPerfObjectEx perf;
  ASSERT_TRUE(perf.Initialize(name_));
  perf.ResetCounters();
  perf.CountQuery();
  perf.CountQuery();

  RawView raw(name_);
  ASSERT_TRUE(raw.ok());
  raw.Lock(1);  // this process holds lock 2 while the other attaches

  EXPECT_EQ(RunSecond("attach-while-held"), 0);
  raw.Unlock(1);

  EXPECT_EQ(RunSecond("reset-and-count"), 0);

  perf.CountQuery();
  Block b = Monitor();
  EXPECT_EQ(U64(b, kQueries), 2u);
  EXPECT_EQ(perf.ReadDnsQueryCount(), 1u);
}

// Processes updating one block at once: every update is either counted or
// dropped (and said so by the object that dropped it), never lost or torn.
// Drops happen only when a lock holder is descheduled, as on a busy machine.
TEST_F(ShmPerfObjectTest, ProcessesUpdatingTogetherLoseNothing) {
  CShmPerfObjectEx perf;
  ASSERT_TRUE(perf.Initialize(name_));
  perf.ResetCounters();

  constexpr int kProcesses = 4;
  constexpr int kRounds = 400;  // as SecondProcess("update") does
  support::TempFolder dir("vt-shm-updates-");
  ASSERT_FALSE(dir.path().empty());
  support::ThisProgramAs children[kProcesses];
  for (int i = 0; i < kProcesses; ++i) {
    ASSERT_TRUE(StartSecond(children[i], "update", dir.File(std::to_string(i))))
        << children[i].error();
  }
  uint64_t dropped[kOps] = {};
  for (int i = 0; i < kProcesses; ++i) {
    EXPECT_EQ(children[i].Wait(), 0) << children[i].error();
    std::ifstream in(dir.At(std::to_string(i)));
    for (uint64_t& d : dropped) {
      uint64_t one = 0;
      ASSERT_TRUE(in >> one) << "no dropped updates from process " << i;
      d += one;
    }
  }

  const uint64_t n = kProcesses * kRounds;
  Block b = Monitor();
  EXPECT_EQ(U64(b, kQueries) + dropped[kQuery], n);
  EXPECT_EQ(U64(b, kCacheHits) + dropped[kHit], n);
  EXPECT_EQ(U64(b, kHitPercent), U64(b, kCacheHits) * 100 / U64(b, kQueries));
  EXPECT_EQ(U64(b, kServerQueries) + dropped[kTraffic], n);
  EXPECT_EQ(U64(b, kTotalBytes), 10 * U64(b, kServerQueries));
  EXPECT_EQ(U64(b, kServerChecks), n);
  EXPECT_EQ(U64(b, kDnsQueries) + dropped[kDns], n);
}

// Threads of one process sharing one object, one update at a time: each
// update is counted or dropped (a holder descheduled for longer than the
// object waits), never lost or torn.
TEST_F(ShmPerfObjectTest, ThreadsSharingOneObjectLoseNothing) {
  auto perf = std::make_shared<CShmPerfObjectEx>();
  ASSERT_TRUE(perf->Initialize(name_));
  perf->ResetCounters();

  constexpr int kThreads = 4;
  constexpr uint64_t kRounds = 500;
  constexpr uint64_t n = kThreads * kRounds;
  // The order matters: the cases build on one block without a reset, so the queries are final
  // before the hits refresh the percentage, and the server queries before the server times refresh
  // their average.
  const struct {
    const char* what;
    std::function<void(CShmPerfObjectEx&)> update;
    size_t counter;
    uint64_t step;  // what one update adds to the counter
  } cases[] = {
      {"CountQuery", [](auto& p) { p.CountQuery(); }, kQueries, 1},
      {"CountCacheHit", [](auto& p) { p.CountCacheHit(); }, kCacheHits, 1},
      {"AddQueryTime", [](auto& p) { p.AddQueryTime(3); }, kQueryTimeTotal, 3},
      {"AddTraffic", [](auto& p) { p.AddTraffic(1, 1, 1, 1); }, kTotalBytes, 4},
      {"AddServerTime", [](auto& p) { p.AddServerTime(2); }, kServerTimeTotal, 2},
      {"CountServerCheck", [](auto& p) { p.CountServerCheck(); }, kServerChecks, 1},
      {"CountDnsQuery", [](auto& p) { p.CountDnsQuery(); }, kDnsQueries, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const uint64_t dropped_before = perf->DroppedUpdates();
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
      threads.emplace_back([&] {
        for (uint64_t r = 0; r < kRounds; ++r) c.update(*perf);
      });
    }
    for (auto& t : threads) t.join();
    const uint64_t dropped = perf->DroppedUpdates() - dropped_before;
    // For AddTraffic with 10 drops this asks for (2000 - 10) * 4 = 7960.
    EXPECT_EQ(U64(Monitor(), c.counter), (n - dropped) * c.step);
    // With more threads than cores (and a sanitizer's slower code) a holder
    // is often descheduled inside its few-microsecond window: how many are
    // dropped depends on the machine, but updates do get through.
    EXPECT_LT(dropped, n);
  }
  const Block b = Monitor();
  EXPECT_EQ(U64(b, kHitPercent), U64(b, kCacheHits) * 100 / U64(b, kQueries));
  EXPECT_EQ(U64(b, kQueryTimeMin), 3u);
  EXPECT_EQ(U64(b, kQueryTimeMax), 3u);
  EXPECT_EQ(U64(b, kServerTimeAvg), U64(b, kServerTimeTotal) / U64(b, kServerQueries));
  EXPECT_EQ(U64(b, kServerChecks), n);  // an atomic increment, never dropped
  EXPECT_EQ(perf->ReadDnsQueryCount(), U64(b, kDnsQueries));
}

// A lock left held by a process that ended (one that was killed, here one
// that exits holding two) is taken back by the next update that finds it
// taken: nothing is dropped, nothing waits.
TEST_F(ShmPerfObjectTest, LockLeftHeldByADeadProcessIsTakenBack) {
  CShmPerfObjectEx perf;
  ASSERT_TRUE(perf.Initialize(name_));
  perf.ResetCounters();

  ASSERT_EQ(RunSecond("die-holding"), 0);

  const auto start = std::chrono::steady_clock::now();
  perf.CountDnsQuery();
  perf.CountQuery();
  perf.CountCacheHit();
  const auto spent = std::chrono::steady_clock::now() - start;
  EXPECT_LT(spent, std::chrono::milliseconds(100));
  EXPECT_EQ(perf.DroppedUpdates(), 0u);
  EXPECT_EQ(perf.ReadDnsQueryCount(), 1u);
  Block b = Monitor();
  EXPECT_EQ(U64(b, kDnsQueries), 1u);
  EXPECT_EQ(U64(b, kQueries), 1u);
  EXPECT_EQ(U64(b, kCacheHits), 1u);
  EXPECT_EQ(U64(b, kHitPercent), 100u);
}

// A lock a live process keeps (one that means harm, or is stopped) costs an
// update a few microseconds: the update is dropped at once, never waited for.
// Once that process is killed, the next update takes the lock back.
TEST_F(ShmPerfObjectTest, LockKeptByALiveProcessDropsTheUpdateUntilItIsKilled) {
  CShmPerfObjectEx perf;
  ASSERT_TRUE(perf.Initialize(name_));
  perf.ResetCounters();

  support::TempFolder dir("vt-shm-holder-");
  ASSERT_FALSE(dir.path().empty());
  const std::filesystem::path ready = dir.At("holding");
  support::ThisProgramAs holder;
  ASSERT_TRUE(StartSecond(holder, "keep-holding", ready.string())) << holder.error();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!std::filesystem::exists(ready) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_TRUE(std::filesystem::exists(ready)) << "the holder did not take the locks";

  const auto start = std::chrono::steady_clock::now();
  perf.CountDnsQuery();
  perf.CountQuery();
  perf.CountCacheHit();
  perf.ResetCounters();
  EXPECT_EQ(perf.ReadDnsQueryCount(), 0u);
  const auto spent = std::chrono::steady_clock::now() - start;
  EXPECT_LT(spent, std::chrono::milliseconds(100));  // each used to wait 3 s
  EXPECT_EQ(perf.DroppedUpdates(), 5u);
  perf.CountTimeout();  // other groups are unaffected

  ASSERT_TRUE(holder.Kill()) << holder.error();
  perf.CountDnsQuery();
  perf.CountQuery();
  EXPECT_EQ(perf.DroppedUpdates(), 5u);
  Block b = Monitor();
  EXPECT_EQ(U64(b, kDnsQueries), 1u);
  EXPECT_EQ(U64(b, kQueries), 1u);
  EXPECT_EQ(U64(b, kTimeouts), 1u);
}

// Objects found at the name in /dev/shm (a private one, so that nothing
// planted here is seen elsewhere or left behind).
TEST(ShmPerfObjectSquatted, ForeignObjectsAreNotUsed) {
  VT_POSIX_ONLY("objects of another uid in /dev/shm");
#ifndef _WIN32
  const passwd* nobody = getpwnam("nobody");
  if (!nobody) GTEST_SKIP() << "no user nobody";
  const std::string name = PerfCounterObjectName(2);
  const std::string path = "/dev/shm/" + name;
  const std::string victim = "/dev/shm/victim";
  // Plants an object at the name: a block full of 0xFF (every lock looks
  // held), `mode`, owned by `uid`.
  auto plant = [&](uid_t uid, mode_t mode) {
    int fd = open(path.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
    ASSERT_GE(fd, 0);
    std::string ff(kShmPerfBlockSize, '\xff');
    ASSERT_EQ(write(fd, ff.data(), ff.size()), static_cast<ssize_t>(ff.size()));
    ASSERT_EQ(fchown(fd, uid, uid), 0);
    ASSERT_EQ(fchmod(fd, mode), 0);
    close(fd);
  };
  const struct {
    const char* what;
    std::function<void()> plant;
    bool used;
    const char* failure;  // part of failure() when not used
  } cases[] = {
      {"nobody's block, mode 0666", [&] { plant(nobody->pw_uid, 0666); }, false,
       "belongs to another user"},
      {"symbolic link to a file", [&] { ASSERT_EQ(symlink(victim.c_str(), path.c_str()), 0); },
       false, "not a shared-memory object"},
      {"pipe", [&] { ASSERT_EQ(mkfifo(path.c_str(), 0666), 0); }, false,
       "not a shared-memory object"},
      {"root's block, mode 0644", [&] { plant(0, 0644); }, true, ""},
      {"nothing: created 0644", [] {}, true, ""},
  };
  std::string error;
  const bool ran = fixtures::RunWithPrivateDevShm(
      [&] {
        const mode_t old_umask = umask(0);
        for (const auto& c : cases) {
          SCOPED_TRACE(c.what);
          unlink(path.c_str());
          {
            int fd = open(victim.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
            ASSERT_EQ(write(fd, "precious", 8), 8);
            close(fd);
          }
          c.plant();
          CShmPerfObjectEx perf;
          const auto start = std::chrono::steady_clock::now();
          const bool used = perf.Initialize(name);
          perf.ResetCounters();
          perf.CountQuery();
          EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(100));
          EXPECT_EQ(used, c.used) << perf.failure();
          EXPECT_NE(perf.failure().find(c.failure), std::string::npos) << perf.failure();
          struct stat st {};
          ASSERT_EQ(stat(victim.c_str(), &st), 0);
          EXPECT_EQ(st.st_size, 8);
          EXPECT_EQ(st.st_mode & 07777, 0600u);
          if (!c.used) continue;
          ASSERT_EQ(lstat(path.c_str(), &st), 0);
          EXPECT_EQ(st.st_uid, 0u);
          EXPECT_EQ(st.st_mode & 07777, 0644u);  // whatever the umask
        }
        umask(old_umask);
      },
      error);
  if (!ran) GTEST_SKIP() << error;
#endif
}

// Before Initialize the updates are no-ops and the read gives 0, but Counters() is null, so code
// that reads the block directly has to check it.
TEST_F(ShmPerfObjectTest, UnmappedObjectIgnoresUpdates) {
  CShmPerfObjectEx perf;
  EXPECT_FALSE(perf.IsMapped());
  perf.CountQuery();
  perf.AddQueryTime(1);
  perf.AddTraffic(1, 2, 3, 4);
  perf.CountServerCheck();
  perf.CountDnsQuery();
  perf.ResetCounters();
  EXPECT_EQ(perf.ReadDnsQueryCount(), 0u);
  EXPECT_EQ(perf.Counters(), nullptr);
}

TEST_F(ShmPerfObjectTest, InitializeFailureLeavesNothingMapped) {
  CShmPerfObjectEx perf;
  // Linux accepts no further slash inside a shared-memory name, so this fails before anything is
  // mapped.
  EXPECT_FALSE(perf.Initialize("no/such/dir/" + name_));
  EXPECT_FALSE(perf.IsMapped());
  perf.CountQuery();

  // A later Initialize with a usable name works, and a second one moves over.
  ASSERT_TRUE(perf.Initialize(name_));
  perf.CountQuery();
  EXPECT_EQ(perf.Counters()->query_count, 1u);
  const std::string other = name_ + "b";
  // TearDown removes only name_, so this second object is cleared by hand before and after use.
  RemoveSharedMemory(other);
  ASSERT_TRUE(perf.Initialize(other));
  EXPECT_EQ(perf.Counters()->query_count, 0u);
  RemoveSharedMemory(other);
}

}  // namespace
}  // namespace corvane::vantor
