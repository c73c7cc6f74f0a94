/*
 * Checks the registry that hands out numeric ids for shared service objects, from the id counter
 * and the one-object-per-pair rule to failed calls, racing threads and log output. Each test makes
 * its own registry, so ids start at 1 and expected numbers can be written out. Handles go through
 * create, lookup and remove, and the tests watch what one step leaves for the next: a freed pair,
 * a dead id, an object still held. The threaded tests gather results in shared counters and judge
 * them after the joins. The final fixture reads captured standard output instead.
 */
#include "registry/global_object_accessor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>

#ifndef _WIN32
#include <unistd.h>
#endif
#include <vector>

#include "service/vtd.h"
#include "support/posix_only.h"
#include "support/scoped_state.h"
#include "support/temp_folder.h"
#include "vantorlib.h"

namespace corvane::vantor {
namespace {

// A registry whose id counter can be placed near the wrap.
class TestAccessor : public CGlobalObjectAccessor {
 public:
  using CGlobalObjectAccessor::CGlobalObjectAccessor;
  // Moves only the counter and leaves the table alone, so ids issued earlier stay in use and later
  // creations have to step around them.
  void SetLastIssuedId(uint32_t id) { last_issued_id_ = id; }
};

// Service objects of the no-socket kind: no threads, no network.
constexpr uint32_t kOp = VTDL_NO_SOCKET;

// Removing id 1 frees its pair but not its number. The same pair is created again and gets 3, so a
// caller still holding the stale 1 finds nothing rather than the newer object.
TEST(GlobalObjectAccessorTest, IdsStartAtOneAndAreNotReused) {
  TestAccessor registry;
  uint32_t a = 0, b = 0, c = 0;
  ASSERT_EQ(registry.CreateVTDHandle(VTDL_FILE, kOp, &a), VTDL_OK);
  ASSERT_EQ(registry.CreateVTDHandle(VTDL_BEHAVIOR, kOp, &b), VTDL_OK);
  EXPECT_EQ(a, 1u);
  EXPECT_EQ(b, 2u);
  ASSERT_EQ(registry.RemoveVTDHandle(a), VTDL_OK);
  ASSERT_EQ(registry.CreateVTDHandle(VTDL_FILE, kOp, &c), VTDL_OK);
  EXPECT_EQ(c, 3u);
  EXPECT_EQ(registry.GetVTDHandle(a), nullptr);
  ASSERT_NE(registry.GetVTDHandle(c), nullptr);
  EXPECT_EQ(registry.GetVTDHandle(c)->EngineType(), VTDL_FILE);
  EXPECT_EQ(registry.RemoveVTDHandle(b), VTDL_OK);
  EXPECT_EQ(registry.RemoveVTDHandle(c), VTDL_OK);
}

TEST(GlobalObjectAccessorTest, IdCounterWrapsPastZeroAndSkipsIdsInUse) {
  TestAccessor registry;
  uint32_t first = 0;
  ASSERT_EQ(registry.CreateVTDHandle(VTDL_FILE, kOp, &first), VTDL_OK);
  ASSERT_EQ(first, 1u);

  // From here the counter steps to UINT32_MAX, then overflows to 0, then reaches 1, which `first`
  // still holds, so the third creation ends at 2. Each creation uses a different engine type
  // because a repeated pair would be refused before any id was chosen.
  registry.SetLastIssuedId(UINT32_MAX - 1);
  uint32_t at_max = 0, wrapped = 0;
  ASSERT_EQ(registry.CreateVTDHandle(VTDL_BEHAVIOR, kOp, &at_max), VTDL_OK);
  EXPECT_EQ(at_max, UINT32_MAX);
  // 0 is never issued and 1 is still in use.
  ASSERT_EQ(registry.CreateVTDHandle(7, kOp, &wrapped), VTDL_OK);
  EXPECT_EQ(wrapped, 2u);

  for (uint32_t id : {first, at_max, wrapped}) EXPECT_EQ(registry.RemoveVTDHandle(id), VTDL_OK);
}

TEST(GlobalObjectAccessorTest, OneObjectPerPair) {
  TestAccessor registry;
  uint32_t id = 0;
  ASSERT_EQ(registry.CreateVTDHandle(VTDL_FILE, VTDL_QUERY, &id), VTDL_OK);
  // A value no creation here would issue, so the check below proves that the refused call wrote to
  // the out parameter.
  uint32_t again = 12345;
  EXPECT_EQ(registry.CreateVTDHandle(VTDL_FILE, VTDL_QUERY, &again), VTDL_ALREADY_INIT);
  EXPECT_EQ(again, id);  // the existing id is reported
  // The pair is engine type plus operation type: the same engine with another operation is a
  // separate object with its own id.
  uint32_t other = 0;
  EXPECT_EQ(registry.CreateVTDHandle(VTDL_FILE, kOp, &other), VTDL_OK);
  EXPECT_NE(other, id);
  EXPECT_EQ(registry.RemoveVTDHandle(id), VTDL_OK);
  EXPECT_EQ(registry.RemoveVTDHandle(other), VTDL_OK);
}

TEST(GlobalObjectAccessorTest, ArgumentAndLookupFailures) {
  TestAccessor registry;
  // Refused without leaving an object behind: the lookup of id 1 below, the first id a new
  // registry would issue, still finds nothing.
  EXPECT_EQ(registry.CreateVTDHandle(VTDL_FILE, kOp, nullptr), VTDL_INVALID_PARAM);
  EXPECT_EQ(registry.RemoveVTDHandle(0), VTDL_NOT_FOUND);
  EXPECT_EQ(registry.RemoveVTDHandle(99), VTDL_NOT_FOUND);
  EXPECT_EQ(registry.GetVTDHandle(0), nullptr);
  EXPECT_EQ(registry.GetVTDHandle(1), nullptr);
  EXPECT_FALSE(registry.IsFreeingGlobalObjects());
  EXPECT_FALSE(IsFreeingGlobalObjects());
}

// IsLive answers from a small array of ids; beyond its places it asks the
// table. Every id answers as the table does, while handles come and go.
TEST(GlobalObjectAccessorTest, IsLiveFollowsTheTableBeyondItsPlaces) {
  TestAccessor registry;
  std::vector<uint32_t> ids;
  // A pair holds one object, so 40 engine types are needed for 40 handles. They get ids 1 to 40.
  for (int32_t engine = 100; engine < 140; ++engine) {  // more handles than places
    uint32_t id = 0;
    ASSERT_EQ(registry.CreateVTDHandle(engine, kOp, &id), VTDL_OK);
    ids.push_back(id);
  }
  // Compares IsLive with the expected set and with GetVTDHandle, so a mistake shared by both
  // lookups still shows. Nothing is erased from `ids`, so its last element stays the highest id
  // issued even after that handle is gone.
  const auto check = [&](const std::set<uint32_t>& live) {
    // With ids 1 to 40 this asks for 0 to 42, which covers the reserved 0, live and removed ids,
    // and two never issued.
    for (uint32_t id = 0; id <= ids.back() + 2; ++id) {
      EXPECT_EQ(registry.IsLive(id), live.count(id) == 1) << id;
      EXPECT_EQ(registry.IsLive(id), registry.GetVTDHandle(id) != nullptr) << id;
    }
  };
  std::set<uint32_t> live(ids.begin(), ids.end());
  check(live);
  // Removing every other one, then all but three.
  for (size_t i = 0; i < ids.size(); i += 2) {
    // Even indices hold the odd ids 1 to 39, so the 20 even ids stay live.
    ASSERT_EQ(registry.RemoveVTDHandle(ids[i]), VTDL_OK);
    live.erase(ids[i]);
  }
  check(live);
  // Odd indices 1 to 33 go, 17 handles in all. Indices 35, 37 and 39 remain, which are ids 36, 38
  // and 40.
  for (size_t i = 1; i + 6 < ids.size(); i += 2) {
    ASSERT_EQ(registry.RemoveVTDHandle(ids[i]), VTDL_OK);
    live.erase(ids[i]);
  }
  check(live);
  // Only the registry changes in this loop. Erasing from `live` as well would invalidate the
  // iteration.
  for (uint32_t id : live) ASSERT_EQ(registry.RemoveVTDHandle(id), VTDL_OK);
  check({});
}

TEST(GlobalObjectAccessorTest, FailedConstructionIssuesNoId) {
  int calls = 0;
  // Throws on the first call only, so the second creation shows what the failure left behind.
  // `calls` is captured by reference and is declared before the registry so that it outlives the
  // factory.
  TestAccessor registry([&calls](int32_t e, uint32_t o) -> std::shared_ptr<VTD> {
    if (calls++ == 0) throw std::runtime_error("construction failed");
    return std::make_shared<VTD>(e, o);
  });
  uint32_t id = 77;
  // The exception does not reach the caller but becomes a status. The out parameter keeps its 77,
  // the pair stays free, and the next creation still gets id 1, so the failed attempt used up no
  // number.
  EXPECT_EQ(registry.CreateVTDHandle(VTDL_FILE, kOp, &id), VTDL_FAIL);
  EXPECT_EQ(id, 77u);
  ASSERT_EQ(registry.CreateVTDHandle(VTDL_FILE, kOp, &id), VTDL_OK);
  EXPECT_EQ(id, 1u);
  EXPECT_EQ(registry.RemoveVTDHandle(id), VTDL_OK);
}

TEST(GlobalObjectAccessorTest, LookedUpObjectOutlivesItsRemoval) {
  TestAccessor registry;
  uint32_t id = 0;
  ASSERT_EQ(registry.CreateVTDHandle(VTDL_FILE, kOp, &id), VTDL_OK);
  std::shared_ptr<VTD> in_use = registry.GetVTDHandle(id);
  ASSERT_NE(in_use, nullptr);
  ASSERT_EQ(registry.RemoveVTDHandle(id), VTDL_OK);
  EXPECT_EQ(registry.GetVTDHandle(id), nullptr);
  // Still a whole object for the thread that holds it.
  EXPECT_EQ(in_use->EngineType(), VTDL_FILE);
  EXPECT_EQ(in_use->OperationType(), kOp);
  // The registry has dropped its own reference, so this pointer is the last owner and the object
  // dies with it.
  EXPECT_EQ(in_use.use_count(), 1);
}

TEST(GlobalObjectAccessorTest, ConcurrentRemovalsOfOneIdSucceedOnce) {
  TestAccessor registry;
  for (int round = 0; round < 20; ++round) {
    uint32_t id = 0;
    // Succeeds in later rounds only because the round before really freed the pair; otherwise it
    // would answer VTDL_ALREADY_INIT.
    ASSERT_EQ(registry.CreateVTDHandle(VTDL_FILE, kOp, &id), VTDL_OK);
    // One success and three misses account for all four threads, so any other status would leave a
    // sum short.
    std::atomic<int> ok{0}, not_found{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
      threads.emplace_back([&] {
        const int32_t rc = registry.RemoveVTDHandle(id);
        if (rc == VTDL_OK) ++ok;
        if (rc == VTDL_NOT_FOUND) ++not_found;
      });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(ok.load(), 1);
    EXPECT_EQ(not_found.load(), 3);
  }
}

TEST(GlobalObjectAccessorTest, ConcurrentCreateLookupAndDelete) {
  TestAccessor registry;
  constexpr int kThreads = 4;
  constexpr int kRounds = 25;
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  std::mutex ids_mu;
  std::set<uint32_t> issued;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      // Each thread owns one engine type, so its pair is free between rounds.
      const int32_t engine = 100 + t;
      for (int r = 0; r < kRounds; ++r) {
        uint32_t id = 0;
        // Without an id there is nothing to look up or remove, so the round is counted as failed
        // and skipped.
        if (registry.CreateVTDHandle(engine, kOp, &id) != VTDL_OK || id == 0) {
          ++failures;
          continue;
        }
        {
          std::lock_guard<std::mutex> l(ids_mu);
          if (!issued.insert(id).second) ++failures;  // an id handed out twice
        }
        // Must succeed although other threads are changing the table, since only this thread
        // removes this id.
        auto vtd = registry.GetVTDHandle(id);
        if (!vtd || vtd->EngineType() != engine) ++failures;
        // Look up another thread's ids while they come and go.
        (void)registry.GetVTDHandle(id + 1);
        if (registry.RemoveVTDHandle(id) != VTDL_OK) ++failures;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(failures.load(), 0);
  // 4 threads with 25 rounds each must leave 100 different ids, as removed numbers are not issued
  // again.
  EXPECT_EQ(issued.size(), static_cast<size_t>(kThreads * kRounds));
}

// Moves on by one character after a hit, so overlapping matches count too: "aa" occurs twice in
// "aaa".
size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// Logging to standard output, set up from a log INI in the current folder.
class InitializeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(folder_.path().empty());
    dir_ = folder_.path();
    folder_.Write(
        "vantorlib_log.ini",
        "[OZCOMMONLOGGING]\nLogEnable=1\nLogEnableStdOutput=1\nLogLevel=0\nLogFolderPath=" +
            dir_.string() + "\n");
    // Entered last, when the INI is already on disk for Initialize to find.
    cwd_ = std::make_unique<support::ScopedCurrentPath>(dir_);
  }
  // Leaves the folder while folder_ still exists, because Windows will not delete a directory that
  // is some process's current one.
  void TearDown() override { cwd_.reset(); }
  support::TempFolder folder_{"vt-registry-"};
  std::filesystem::path dir_;
  std::unique_ptr<support::ScopedCurrentPath> cwd_;
};

TEST_F(InitializeTest, SetUpRunsOnceLaterCallsOnlyRenewTheLogger) {
  ::testing::internal::CaptureStdout();
  {
    // The inner block ends the registry's life before the capture is read, since its destruction
    // prints the "Free global objects" lines counted below.
    TestAccessor registry;
    EXPECT_EQ(registry.Logger(), nullptr);
    ASSERT_EQ(registry.Initialize(nullptr), KRD_OK);
    const auto first = registry.Logger();
    ASSERT_NE(first, nullptr);
    ASSERT_EQ(registry.Initialize(nullptr), KRD_OK);
    EXPECT_NE(registry.Logger(), first);

    uint32_t id = 0, again = 0;
    ASSERT_EQ(registry.CreateVTDHandle(VTDL_FILE, kOp, &id), VTDL_OK);
    // This refusal and the second removal below are made for their log lines as much as for their
    // status.
    EXPECT_EQ(registry.CreateVTDHandle(VTDL_FILE, kOp, &again), VTDL_ALREADY_INIT);
    EXPECT_EQ(registry.RemoveVTDHandle(id), VTDL_OK);
    EXPECT_EQ(registry.RemoveVTDHandle(id), VTDL_NOT_FOUND);
  }
  const std::string out = ::testing::internal::GetCapturedStdout();
  // One banner after two Initialize calls shows that the second call skipped the set-up.
  EXPECT_EQ(Count(out, "vantorlib 1.0.0"), 1u) << out;
  EXPECT_EQ(Count(out, "Get rand status..."), 1u) << out;
  EXPECT_EQ(Count(out, "Create VTD Handle 1 successful"), 1u) << out;
  EXPECT_EQ(Count(out,
                  "EngineType=1, OperationType=3 VTD object had already been create, "
                  "handle id is 1"),
            1u)
      << out;
  EXPECT_EQ(Count(out, "Delete vtd handle 1 successful!"), 1u) << out;
  EXPECT_EQ(Count(out, "Delete vtd handle failed, vtd_id 1 does not exist"), 1u) << out;
  EXPECT_EQ(Count(out, "Free global objects..."), 1u) << out;
  EXPECT_EQ(Count(out, "Cleanup OpenSSL result=True"), 1u) << out;
  EXPECT_EQ(Count(out, "Free global objects finished!"), 1u) << out;
  // Only the process-wide registry's teardown is reported to the cache.
  EXPECT_FALSE(IsFreeingGlobalObjects());
}

}  // namespace
}  // namespace corvane::vantor
