// The DNS result cache in front of the client, with a clock the test moves
// and dnsmasq on loopback answering what is not cached.
#include "dns/true_dns_helper.h"

#ifndef _WIN32
#include <unistd.h>
#endif

#include <atomic>
#include <chrono>
#include <thread>

#include <boost/interprocess/shared_memory_object.hpp>

#include "loopback_dns_test.h"
#include "support/posix_only.h"

namespace corvane::vantor {
namespace {

using dns_test::LoopbackDnsTest;
using QueryList = std::vector<std::string>;

constexpr int64_t kStart = 1'700'000'000;
// The interval is in the same unit as the clock, since the tests add it straight to now_.
constexpr int64_t kInterval = 1800;

// Gives each test its own counters in shared memory and a helper whose clock is now_, so that
// entries age only when the test moves that value.
class TrueDnsHelperTest : public LoopbackDnsTest {
 protected:
  void SetUp() override {
    LoopbackDnsTest::SetUp();
    static std::atomic<int> serial{0};
    // The process id separates test processes running side by side, and the serial separates tests
    // within one process, as in "VantorDnsTest4242_0" and "VantorDnsTest4242_1".
    perf_name_ = "VantorDnsTest" + std::to_string(getpid()) + "_" + std::to_string(serial++);
    // A killed run may have left a segment under the same name; removing a missing one does no
    // harm.
    boost::interprocess::shared_memory_object::remove(perf_name_.c_str());
    perf_ = std::make_shared<CShmPerfObjectEx>();
    ASSERT_TRUE(perf_->Initialize(perf_name_));
    perf_->ResetCounters();
    helper_ = MakeHelper(perf_);
    helper_->SetPurgeInterval(kInterval);
  }
  void TearDown() override {
    // The helper shares ownership of the counters, so both references are dropped before the
    // segment's name is removed.
    helper_.reset();
    perf_.reset();
    boost::interprocess::shared_memory_object::remove(perf_name_.c_str());
    LoopbackDnsTest::TearDown();
  }

  // The clock captures the fixture, so a helper made here must not outlive it. Null counters are
  // allowed.
  std::unique_ptr<TrueDnsHelper> MakeHelper(std::shared_ptr<CShmPerfObjectEx> perf) {
    return std::make_unique<TrueDnsHelper>(GlobalNamedLog(), std::move(perf),
                                           [this] { return now_.load(); });
  }

  // Atomic because the helper may read the clock on the resolving thread. Being declared before
  // helper_, it is also destroyed after it.
  std::atomic<int64_t> now_{kStart};
  std::string perf_name_;
  std::shared_ptr<CShmPerfObjectEx> perf_;
  std::unique_ptr<TrueDnsHelper> helper_;
};

TEST_F(TrueDnsHelperTest, SecondCallWithinTheIntervalComesFromTheCache) {
  VT_START_DNSMASQ();
  UseNameServers(DnsmasqLine());
  std::wstring address;
  ASSERT_EQ(helper_->CheckCacheAndResolve(L"foo.test", 0, 0, &address), KRD_OK);
  EXPECT_EQ(address, L"2001:db8:0:0:0:0:0:1");  // IPv6 is asked first
  EXPECT_EQ(perf_->ReadDnsQueryCount(), 1u);
  EXPECT_EQ(Queries(1), QueryList{"AAAA foo.test"});

  // The entry is now 1799 old against an interval of 1800, the last moment at which it is still
  // served.
  now_ += kInterval - 1;
  std::wstring again;
  ASSERT_EQ(helper_->CheckCacheAndResolve(L"foo.test", 0, 0, &again), KRD_OK);
  EXPECT_EQ(again, address);
  EXPECT_EQ(perf_->ReadDnsQueryCount(), 1u);  // no resolution, no count
  EXPECT_EQ(helper_->CacheSize(), 1u);
}

TEST_F(TrueDnsHelperTest, EntryExpiresWhenItsAgeReachesTheInterval) {
  VT_START_DNSMASQ();
  UseNameServers(DnsmasqLine());
  std::wstring address;
  ASSERT_EQ(helper_->CheckCacheAndResolve(L"v4only.test", 0, 0, &address), KRD_OK);
  EXPECT_EQ(address, L"10.4.4.4");

  now_ += kInterval;  // age == interval: expired
  std::wstring found;
  EXPECT_FALSE(helper_->FindFromCache(L"v4only.test", &found));
  EXPECT_EQ(helper_->CacheSize(), 0u);  // the expired entry was removed

  ASSERT_EQ(helper_->CheckCacheAndResolve(L"v4only.test", 0, 0, &address), KRD_OK);
  // The counter goes up once per resolution, not per question: two resolutions here sent four
  // questions.
  EXPECT_EQ(perf_->ReadDnsQueryCount(), 2u);
  // Each resolution tried IPv6 first, then IPv4.
  EXPECT_EQ(Queries(4),
            (QueryList{"AAAA v4only.test", "A v4only.test", "AAAA v4only.test", "A v4only.test"}));
}

TEST_F(TrueDnsHelperTest, FailureIsCachedAsAnEmptyAddress) {
  VT_START_DNSMASQ();
  UseNameServers(DnsmasqLine());
  std::wstring address = L"untouched";
  EXPECT_EQ(helper_->CheckCacheAndResolve(L"nope.test", 0, 0, &address), KRD_RESOLVE_FAIL);
  EXPECT_EQ(address, L"untouched");
  EXPECT_EQ(Queries(2), (QueryList{"AAAA nope.test", "A nope.test"}));
  EXPECT_EQ(perf_->ReadDnsQueryCount(), 1u);

  now_ += 60;
  EXPECT_EQ(helper_->CheckCacheAndResolve(L"nope.test", 0, 0, &address), KRD_RESOLVE_FAIL);
  EXPECT_EQ(perf_->ReadDnsQueryCount(), 1u);  // answered from the cache
  std::wstring cached = L"x";
  // A cached failure is a hit with an empty address, so a caller has to look at the address as
  // well as the return value. The "x" shows that the output really was written.
  ASSERT_TRUE(helper_->FindFromCache(L"nope.test", &cached));
  EXPECT_EQ(cached, L"");

  // Once the entry has expired the host is asked again.
  now_ += kInterval;
  EXPECT_EQ(helper_->CheckCacheAndResolve(L"nope.test", 0, 0, &address), KRD_RESOLVE_FAIL);
  EXPECT_EQ(perf_->ReadDnsQueryCount(), 2u);
}

TEST_F(TrueDnsHelperTest, FamilyOrder) {
  VT_START_DNSMASQ();
  UseNameServers(DnsmasqLine());
  struct Case {
    const wchar_t* host;
    int32_t family;
    int32_t preference;
    KRDStatus status;
    // Null means the address is not compared, either because the call fails or because two.test
    // may return either of its two records.
    const wchar_t* address;
    QueryList queries;
  };
  const std::vector<Case> cases = {
      {L"foo.test", 0, 2, KRD_OK, L"2001:db8:0:0:0:0:0:1", {"AAAA foo.test"}},
      {L"two.test", 0, 1, KRD_OK, nullptr, {"A two.test"}},
      {L"v6only.test",
       0,
       1,
       KRD_OK,
       L"2001:db8:0:0:0:0:0:6",
       {"A v6only.test", "AAAA v6only.test"}},
      {L"v4only.test", 1, 0, KRD_OK, L"10.4.4.4", {"A v4only.test"}},
      {L"v4only.test", 2, 0, KRD_RESOLVE_FAIL, nullptr, {"AAAA v4only.test"}},  // no IPv4 try
      {L"foo.test", 7, 0, KRD_RESOLVE_FAIL, nullptr, {}},  // family "NONE" is not asked
  };
  // The dnsmasq log keeps growing over the cases, so this is the running total of expected
  // questions: 1, 2, 4, 5, 6 and again 6.
  size_t seen = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.family << "/" << c.preference);
    // foo.test and v4only.test come up in more than one case; without the purge an earlier result
    // would answer and no question would be sent.
    helper_->PurgeCache();
    std::wstring address;
    EXPECT_EQ(helper_->CheckCacheAndResolve(c.host, c.family, c.preference, &address), c.status);
    if (c.address) {
      EXPECT_EQ(address, c.address);
    }
    seen += c.queries.size();
    const QueryList all = Queries(seen);
    // The exact size catches surplus questions, and it makes sure the step back from the end below
    // stays within the list.
    ASSERT_EQ(all.size(), seen);
    EXPECT_EQ(QueryList(all.end() - c.queries.size(), all.end()), c.queries);
  }
}

TEST_F(TrueDnsHelperTest, NullOutputTouchesNothing) {
  VT_START_DNSMASQ();
  UseNameServers(DnsmasqLine());
  // The missing output is refused before anything is asked, counted or cached.
  EXPECT_EQ(helper_->CheckCacheAndResolve(L"foo.test", 0, 0, nullptr), KRD_INVALID_PARAMS);
  EXPECT_EQ(helper_->CacheSize(), 0u);
  EXPECT_EQ(perf_->ReadDnsQueryCount(), 0u);
  EXPECT_FALSE(helper_->FindFromCache(L"foo.test", nullptr));
}

TEST_F(TrueDnsHelperTest, ZeroIntervalNeverServesFromTheCache) {
  VT_START_DNSMASQ();
  UseNameServers(DnsmasqLine());
  // An entry expires once its age reaches the interval, so with 0 it is expired at age 0, even
  // though the clock does not move here.
  helper_->SetPurgeInterval(0);
  std::wstring address;
  ASSERT_EQ(helper_->CheckCacheAndResolve(L"v6only.test", 2, 0, &address), KRD_OK);
  ASSERT_EQ(helper_->CheckCacheAndResolve(L"v6only.test", 2, 0, &address), KRD_OK);
  EXPECT_EQ(perf_->ReadDnsQueryCount(), 2u);
  EXPECT_EQ(helper_->CacheSize(), 1u);  // the fresh entry replaced the old one
}

TEST_F(TrueDnsHelperTest, InsertUpdateAndPurge) {
  helper_->InsertCache(L"a.test", L"10.0.0.1");
  now_ += 100;
  helper_->InsertCache(L"a.test", L"10.0.0.2");  // update restarts the age
  helper_->InsertCache(L"b.test", L"10.0.0.3");
  EXPECT_EQ(helper_->CacheSize(), 2u);

  // The clock is now at kStart + 1899. Counted from the update a.test is 1799 old and still valid;
  // counted from the first insert it would have expired.
  now_ += kInterval - 1;
  std::wstring address;
  ASSERT_TRUE(helper_->FindFromCache(L"a.test", &address));
  EXPECT_EQ(address, L"10.0.0.2");
  helper_->DumpCache();

  // The purge drops entries that are still fresh, not just expired ones.
  helper_->PurgeCache();
  EXPECT_EQ(helper_->CacheSize(), 0u);
  EXPECT_FALSE(helper_->FindFromCache(L"a.test", &address));
}

TEST_F(TrueDnsHelperTest, WorksWithoutCounters) {
  VT_START_DNSMASQ();
  UseNameServers(DnsmasqLine());
  auto helper = MakeHelper(nullptr);
  helper->SetPurgeInterval(kInterval);
  std::wstring address;
  EXPECT_EQ(helper->CheckCacheAndResolve(L"v4only.test", 1, 0, &address), KRD_OK);
  EXPECT_EQ(address, L"10.4.4.4");
}

TEST_F(TrueDnsHelperTest, CheckResultRules) {
  EXPECT_FALSE(helper_->CheckResult(KRD_RESOLVE_FAIL, {L"10.0.0.1"}));
  EXPECT_FALSE(helper_->CheckResult(KRD_OK, {}));
  // An empty address in front spoils the result even though a usable one follows.
  EXPECT_FALSE(helper_->CheckResult(KRD_OK, {L"", L"10.0.0.1"}));
  EXPECT_TRUE(helper_->CheckResult(KRD_OK, {L"10.0.0.1"}));
}

TEST_F(TrueDnsHelperTest, BusyClientIsNotCachedAsAFailure) {
  VT_START_DNSMASQ();
  UseNameServers(DnsmasqLine());
  IpAddress any;
  ASSERT_TRUE(ParseIpAddress("127.0.0.1", &any));
  // The address is never asked for anything; the call only occupies the single client, so the
  // helper's own resolution is refused.
  ASSERT_TRUE(OzInitNameResolver(&any));  // another resolution holds the client

  std::wstring address;
  EXPECT_EQ(helper_->CheckCacheAndResolve(L"foo.test", 0, 0, &address), KRD_RESOLVE_FAIL);
  // Caching this failure would keep foo.test unresolvable for a whole interval, although the host
  // was never asked.
  EXPECT_EQ(helper_->CacheSize(), 0u);

  OzDeInitNameResolver();
  EXPECT_EQ(helper_->CheckCacheAndResolve(L"foo.test", 0, 0, &address), KRD_OK);
  EXPECT_EQ(address, L"2001:db8:0:0:0:0:0:1");
}

TEST_F(TrueDnsHelperTest, StoppedResolutionReturnsEarlyAndIsNotCached) {
  UseManualServer();  // never answers
  std::atomic<bool> stop{false};
  KRDStatus status = static_cast<KRDStatus>(-1);  // none yet
  std::chrono::milliseconds took{};
  ASSERT_TRUE(WhileResolving(
      [&] {
        std::wstring address;
        took = TimeOf([&] {
          // Family 0 normally moves on from AAAA to A after a failure; a stop has to end that
          // sequence as well as the current wait.
          status = helper_->CheckCacheAndResolve(L"never.test", 0, 0, &address,
                                                 [&] { return stop.load(); });
        });
      },
      [&](const std::vector<uint8_t>&) { stop = true; }));
  EXPECT_EQ(status, KRD_RESOLVE_FAIL);
  EXPECT_LT(took.count(), 4000);  // no 5 s wait and no fallback to IPv4
  std::vector<uint8_t> fallback;
  // A question for the IPv4 address would have reached the bound socket by now or within these 200
  // ms.
  EXPECT_FALSE(manual_.ReceiveQuery(&fallback, 200));
  // A stop says nothing about the host, so unlike the name error of nope.test it leaves no entry.
  EXPECT_EQ(helper_->CacheSize(), 0u);
}

// A forged datagram ahead of the answer (another identifier, junk) neither
// fails the lookup nor gets a failure cached: the real answer is what the
// cache keeps.
TEST_F(TrueDnsHelperTest, SpoofedDatagramsLeaveNoCachedFailure) {
  UseManualServer();
  KRDStatus status = static_cast<KRDStatus>(-1);  // none yet
  std::wstring address;
  ASSERT_TRUE(WhileResolving(
      [&] { status = helper_->CheckCacheAndResolve(L"spoofed.test", 1, 0, &address); },
      [&](const std::vector<uint8_t>& query) {
        std::vector<uint8_t> wrong_id = AnswerWithA(query, {6, 6, 6, 6});
        wrong_id[1] ^= 1;
        EXPECT_TRUE(manual_.Reply(wrong_id));
        EXPECT_TRUE(manual_.Reply({0xde, 0xad}));
        EXPECT_TRUE(manual_.Reply(AnswerWithA(query, {10, 7, 7, 7})));
      }));
  EXPECT_EQ(status, KRD_OK);
  EXPECT_EQ(address, L"10.7.7.7");
  std::wstring cached;
  EXPECT_EQ(helper_->CheckCacheAndResolve(L"spoofed.test", 1, 0, &cached), KRD_OK);
  EXPECT_EQ(cached, L"10.7.7.7");
  std::vector<uint8_t> again;
  EXPECT_FALSE(manual_.ReceiveQuery(&again, 200)) << "the second lookup came from the cache";
}

}  // namespace
}  // namespace corvane::vantor
