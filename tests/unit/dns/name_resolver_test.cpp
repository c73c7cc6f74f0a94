// The own DNS client against name servers on loopback: dnsmasq for real
// answers, a hand-driven socket for silent, late and spoofed ones.
#include "dns/name_resolver.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include "dns/true_dns_wrapper.h"
#include "loopback_dns_test.h"

namespace corvane::vantor {
namespace {

using dns_test::LoopbackDnsTest;
using dns_test::ManualDnsServer;
using Texts = std::vector<std::wstring>;

// Adds nothing to the base, whose SetUp gives each test a free port and an empty resolver
// configuration. A test must therefore call UseNameServers or UseManualServer before a lookup can
// succeed.
class NameResolverTest : public LoopbackDnsTest {};

TEST_F(NameResolverTest, ResolvesAgainstDnsmasq) {
  VT_START_DNSMASQ();
  UseNameServers(DnsmasqLine());

  struct Case {
    const wchar_t* host;
    int32_t family;
    Texts expected;
  };
  const std::vector<Case> cases = {
      {L"foo.test", 1, {L"10.1.2.3"}},
      {L"foo.test", 2, {L"2001:db8:0:0:0:0:0:1"}},  // AAAA asked of an IPv4 server
      {L"alias.test", 1, {L"10.1.2.3"}},            // the alias record is stepped over
      {L"v6only.test", 2, {L"2001:db8:0:0:0:0:0:6"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.family);
    // The old entry must be gone afterwards: a successful lookup replaces the list and does not
    // add to it.
    Texts out = {L"old"};
    EXPECT_EQ(TrueDnsResolve(nullptr, c.host, c.family, &out), KRD_OK);
    EXPECT_EQ(out, c.expected);
  }

  Texts two;
  ASSERT_EQ(TrueDnsResolve(nullptr, L"two.test", 1, &two), KRD_OK);
  // Sorted because the order of two records for one name is not part of what is checked.
  std::sort(two.begin(), two.end());
  EXPECT_EQ(two, (Texts{L"10.2.2.1", L"10.2.2.2"}));

  // The wait lets the log catch up with the five lookups. Comparing the whole list also shows that
  // a lookup sends one question, of the family asked for, with no extra query for the alias or the
  // other family.
  const auto queries = Queries(5);
  EXPECT_EQ(queries, (std::vector<std::string>{"A foo.test", "AAAA foo.test", "A alias.test",
                                               "AAAA v6only.test", "A two.test"}));
}

// A failed lookup must leave the caller's list untouched, unlike a successful one, which replaces
// it. The name with two dots in a row fails before anything is sent, because BuildQuery refuses an
// empty label.
TEST_F(NameResolverTest, NoAddressesLeaveTheListAsItWas) {
  VT_START_DNSMASQ();
  UseNameServers(DnsmasqLine());
  struct Case {
    const wchar_t* host;
    int32_t family;
  };
  for (const Case& c : {Case{L"nope.test", 1},     // name error
                        Case{L"v4only.test", 2},   // no AAAA record
                        Case{L"v6only.test", 1},   // no A record
                        Case{L"bad..name", 1}}) {  // cannot be asked
    SCOPED_TRACE(testing::Message() << c.family);
    Texts out = {L"keep"};
    EXPECT_EQ(TrueDnsResolve(nullptr, c.host, c.family, &out), KRD_RESOLVE_FAIL);
    EXPECT_EQ(out, Texts{L"keep"});
  }
}

TEST_F(NameResolverTest, ArgumentsAndFamilies) {
  VT_START_DNSMASQ();
  UseNameServers(DnsmasqLine());
  // A missing output list and family 0 are invalid parameters, while an unknown family such as 3
  // is reported as a failed resolution. Callers can tell the two apart, so keep the codes
  // distinct.
  EXPECT_EQ(TrueDnsResolve(nullptr, L"foo.test", 1, nullptr), KRD_INVALID_PARAMS);
  Texts out;
  EXPECT_EQ(TrueDnsResolve(nullptr, L"foo.test", 0, &out), KRD_INVALID_PARAMS);
  EXPECT_EQ(TrueDnsResolve(nullptr, L"foo.test", 3, &out), KRD_RESOLVE_FAIL);
  EXPECT_TRUE(out.empty());
  // None of these sent a query, and none left the client initialised.
  ASSERT_EQ(TrueDnsResolve(nullptr, L"foo.test", 1, &out), KRD_OK);
  // One logged question, from the last call, is what shows that the three rejected calls sent
  // nothing.
  EXPECT_EQ(Queries(1), std::vector<std::string>{"A foo.test"});
}

TEST_F(NameResolverTest, SecondServerOfTheOtherFamily) {
  // Nothing listens on the first server's port, so its host refuses at once.
  VT_START_DNSMASQ("::1");
  UseNameServers("nameserver 127.0.0.1\nnameserver ::1\n");
  Texts out;
  ASSERT_EQ(TrueDnsResolve(nullptr, L"foo.test", 1, &out), KRD_OK);
  EXPECT_EQ(out, Texts{L"10.1.2.3"});
  EXPECT_EQ(Queries(1), std::vector<std::string>{"A foo.test"});

  // Stopped first because the new instance uses the same port and the test's single dnsmasq_ slot.
  // It now runs on an IPv4 address and leaves ::1 without a listener, so the fallback is tried in
  // the other direction.
  dnsmasq_->Stop();
  VT_START_DNSMASQ();
  // The IPv4 line comes first in the configuration, yet an AAAA lookup starts with ::1. The order
  // of trying follows the family asked for, not the order of the lines.
  UseNameServers(DnsmasqLine() + "nameserver ::1\n");
  ASSERT_EQ(TrueDnsResolve(nullptr, L"foo.test", 2, &out), KRD_OK);  // ::1 first, then IPv4
  EXPECT_EQ(out, Texts{L"2001:db8:0:0:0:0:0:1"});
}

TEST_F(NameResolverTest, OnlyTheFirstServerOfEachFamilyIsUsed) {
  VT_START_DNSMASQ();
  // The second IPv4 line would answer, but only the first one counts.
  UseNameServers("nameserver 127.0.0.1\n" + DnsmasqLine());
  Texts out;
  // If later lines of the same family were tried as well, this would succeed with 10.1.2.3.
  EXPECT_EQ(TrueDnsResolve(nullptr, L"foo.test", 1, &out), KRD_RESOLVE_FAIL);
}

// Covers a configuration that names no server, which is how SetUp leaves it, and one that can't be
// read. Both must fail the lookup without blocking a later one on the same thread, which the last
// step checks.
TEST_F(NameResolverTest, WithoutNameServersInitialisationFails) {
  Texts out;
  EXPECT_EQ(TrueDnsResolve(nullptr, L"foo.test", 1, &out),
            KRD_RESOLVE_FAIL);  // empty configuration
  SetResolvConfPath("/nonexistent/resolv.conf");
  EXPECT_EQ(TrueDnsResolve(nullptr, L"foo.test", 1, &out), KRD_RESOLVE_FAIL);

  // A failed initialisation leaves nothing installed.
  VT_START_DNSMASQ();
  UseNameServers(DnsmasqLine());
  EXPECT_EQ(TrueDnsResolve(nullptr, L"foo.test", 1, &out), KRD_OK);
}

// Uses the calls beneath TrueDnsResolve directly: initialise, look up, free, shut down. The
// resolver configuration is still empty here, so an answer can only come from the address passed
// in.
TEST_F(NameResolverTest, ExplicitServerAddress) {
  VT_START_DNSMASQ();
  IpAddress server;
  ASSERT_TRUE(ParseIpAddress(dnsmasq_->address(), &server));
  ASSERT_TRUE(OzInitNameResolver(&server));
  auto nodes = OzGetAddressInfo("foo.test", 1, 8080);
  ASSERT_NE(nodes, nullptr);
  EXPECT_EQ(FormatIPv4Address(nodes->address), L"10.1.2.3");
  // The port is the caller's argument carried into the node; DNS supplied just the address.
  EXPECT_EQ(nodes->port, 8080);
  EXPECT_EQ(nodes->next, nullptr);
  OzFreeAddressInfo(std::move(nodes));
  OzDeInitNameResolver();
  OzDeInitNameResolver();                                  // harmless twice
  EXPECT_EQ(OzGetAddressInfo("foo.test", 1, 0), nullptr);  // not initialised
}

// Resolutions on different threads run at once, each with its own answer;
// on one thread the client is still set up once at a time.
TEST_F(NameResolverTest, ConcurrentResolutionsEachGetTheirAnswer) {
  VT_START_DNSMASQ();
  UseNameServers(DnsmasqLine());
  // Names repeat across threads with different answers in between, so an answer delivered to the
  // wrong thread would show up as a wrong address.
  const std::pair<const wchar_t*, const wchar_t*> hosts[] = {
      {L"foo.test", L"10.1.2.3"},    {L"v4only.test", L"10.4.4.4"}, {L"alias.test", L"10.1.2.3"},
      {L"foo.test", L"10.1.2.3"},    {L"v4only.test", L"10.4.4.4"}, {L"alias.test", L"10.1.2.3"},
      {L"v4only.test", L"10.4.4.4"}, {L"foo.test", L"10.1.2.3"}};
  constexpr size_t kThreads = std::size(hosts);
  std::atomic<size_t> ready{0};
  // Sized before the threads start, so each thread writes its own element and no lock is needed.
  // KRD_FAIL as the start value keeps a slot that was never written from passing.
  std::vector<KRDStatus> status(kThreads, KRD_FAIL);
  std::vector<Texts> out(kThreads);
  std::vector<std::thread> threads;
  for (size_t i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      // Each thread reports in and then spins until all eight have, which makes the lookups
      // overlap instead of running one after another.
      ready.fetch_add(1);
      while (ready.load() < kThreads) std::this_thread::yield();  // start together
      status[i] = TrueDnsResolve(nullptr, hosts[i].first, 1, &out[i]);
    });
  }
  for (auto& t : threads) t.join();
  for (size_t i = 0; i < kThreads; ++i) {
    EXPECT_EQ(status[i], KRD_OK) << i;
    EXPECT_EQ(out[i], Texts{hosts[i].second}) << i;
  }

  // The lookups above ran on other threads, so this thread starts uninitialised. A second
  // initialisation before the shutdown must fail and set `busy`, which separates this refusal from
  // a missing name server.
  ASSERT_TRUE(OzInitNameResolver(nullptr));
  bool busy = false;
  EXPECT_FALSE(OzInitNameResolver(nullptr, &busy));
  EXPECT_TRUE(busy);
  OzDeInitNameResolver();
}

// Whatever reaches the client's port from the server's address before the
// answer (junk, an empty datagram, another identifier, another question, a
// truncated answer) is dropped: the lookup still gets the real answer.
TEST_F(NameResolverTest, DatagramsThatDoNotAnswerAreDropped) {
  UseManualServer();
  using Forge = std::function<std::vector<uint8_t>(const std::vector<uint8_t>&)>;
  // The identifier is the first two bytes of the message, high byte first.
  auto with_id = [](const std::vector<uint8_t>& query) {
    return static_cast<uint16_t>((query.at(0) << 8) | query.at(1));
  };
  auto forged_for = [&](const char* name, uint16_t type, uint16_t klass, uint16_t flags,
                        int id_delta) -> Forge {
    return [=](const std::vector<uint8_t>& query) {
      dns_test::AnswerBuilder b;
      b.Header(static_cast<uint16_t>(with_id(query) + id_delta), flags, 1, 1).Name(name);
      b.U16(type).U16(klass);
      b.Pointer(dns_test::kQuestionNameOffset).Record(1, {6, 6, 6, 6});
      return b.bytes;
    };
  };
  // 0x8380 is 0x8180 with the truncation bit 0x0200 added, and 0x0100 lacks the response bit. Type
  // 28 is AAAA and class 3 is CH; the identifier case adds 1 to the real one.
  const std::pair<const char*, Forge> forgeries[] = {
      {"junk",
       [](const std::vector<uint8_t>&) {
         return std::vector<uint8_t>{1, 2, 3};
       }},
      {"empty", [](const std::vector<uint8_t>&) { return std::vector<uint8_t>{}; }},
      {"another identifier", forged_for("target.test", 1, 1, 0x8180, 1)},
      {"another name", forged_for("other.test", 1, 1, 0x8180, 0)},
      {"class CH", forged_for("target.test", 1, 3, 0x8180, 0)},
      {"AAAA question", forged_for("target.test", 28, 1, 0x8180, 0)},
      {"truncated", forged_for("target.test", 1, 1, 0x8380, 0)},
      {"not a response", forged_for("target.test", 1, 1, 0x0100, 0)},
  };
  for (const auto& [name, forge] : forgeries) {
    SCOPED_TRACE(name);
    // A value outside the expected results, so a resolution that never stored its status can't
    // pass for KRD_OK.
    KRDStatus status = static_cast<KRDStatus>(-1);  // none yet
    Texts out;
    ASSERT_TRUE(WhileResolving([&] { status = TrueDnsResolve(nullptr, L"target.test", 1, &out); },
                               [&](const std::vector<uint8_t>& query) {
                                 // The forgery is sent before the real answer from the same
                                 // socket. The client must therefore keep waiting after dropping a
                                 // datagram, not fail on it.
                                 EXPECT_TRUE(manual_.Reply(forge(query)));
                                 EXPECT_TRUE(manual_.Reply(AnswerWithA(query, {10, 7, 7, 7})));
                               }));
    EXPECT_EQ(status, KRD_OK);
    EXPECT_EQ(out, Texts{L"10.7.7.7"});
  }
}

// The question is matched without regard to letter case (a server may echo
// it in another case).
TEST_F(NameResolverTest, QuestionEchoedInAnotherCase) {
  UseManualServer();
  Texts out;
  ASSERT_TRUE(WhileResolving([&] { TrueDnsResolve(nullptr, L"Mixed.Test", 1, &out); },
                             [&](const std::vector<uint8_t>& query) {
                               std::vector<uint8_t> echoed = query;
                               // Starts after the header and turns "Mixed.Test" into "MIXED.TEST".
                               // Label lengths are at most 63 and the type and class bytes are
                               // small, all below 'a' (97), so just letters change.
                               for (size_t i = 12; i < echoed.size(); ++i) {
                                 if (echoed[i] >= 'a' && echoed[i] <= 'z') echoed[i] -= 32;
                               }
                               EXPECT_TRUE(manual_.Reply(AnswerWithA(echoed, {10, 8, 8, 8})));
                             }));
  EXPECT_EQ(out, Texts{L"10.8.8.8"});
}

// AnswerWithA copies the identifier and question from the query, so the sender's address is the
// one thing wrong with the forged answer. Accepting it would give 6.6.6.6.
TEST_F(NameResolverTest, AnswersFromAnotherAddressAreNotAccepted) {
  UseManualServer();
  KRDStatus status = static_cast<KRDStatus>(-1);  // none yet
  Texts out;
  ASSERT_TRUE(WhileResolving([&] { status = TrueDnsResolve(nullptr, L"target.test", 1, &out); },
                             [&](const std::vector<uint8_t>& query) {
                               // A forged answer with the right identifier, sent to the client's
                               // port from another host, comes first; the real one follows.
                               EXPECT_TRUE(dns_test::SendFrom("127.0.0.2", manual_.client_port(),
                                                              AnswerWithA(query, {6, 6, 6, 6})));
                               EXPECT_TRUE(manual_.Reply(AnswerWithA(query, {10, 7, 7, 7})));
                             }));
  EXPECT_EQ(status, KRD_OK);
  EXPECT_EQ(out, Texts{L"10.7.7.7"});
}

TEST_F(NameResolverTest, QueryOnTheWire) {
  UseManualServer();
  std::vector<uint16_t> ids;
  for (int32_t family : {1, 2, 1, 2}) {
    Texts out;
    std::vector<uint8_t> seen;
    ASSERT_TRUE(WhileResolving([&] { TrueDnsResolve(nullptr, L"www.example.test", family, &out); },
                               [&](const std::vector<uint8_t>& query) {
                                 seen = query;
                                 // An A record is sent even for the AAAA rounds. It serves to end
                                 // the client's wait; the resolved addresses are not checked here.
                                 EXPECT_TRUE(manual_.Reply(AnswerWithA(query, {10, 0, 0, 1})));
                               }));
    dns_test::AnswerBuilder expected;
    // The identifier is written as 0 and left out of the comparison, which starts at byte 2. The
    // header also fixes the additional count at 0, so a query with an extra record would fail the
    // size check.
    expected.Header(0, 0x0100, 1, 0).Question("www.example.test", family == 1 ? 1 : 28);
    // Must stop the test on a mismatch, because std::equal below reads both buffers for the length
    // of the first.
    ASSERT_EQ(seen.size(), expected.size());
    EXPECT_TRUE(std::equal(seen.begin() + 2, seen.end(), expected.bytes.begin() + 2));
    ids.push_back(static_cast<uint16_t>((seen[0] << 8) | seen[1]));
  }
  // Identifiers are drawn at random, not counted up.
  bool counted = true;
  // Stays true only if all three steps between the four identifiers are exactly +1.
  for (size_t i = 1; i < ids.size(); ++i) counted = counted && ids[i] == ids[i - 1] + 1;
  EXPECT_FALSE(counted);
}

TEST_F(NameResolverTest, StopCheckEndsTheWaitEarly) {
  // The server has to be bound even though it stays silent: its receiving the query tells the test
  // that the client has sent it and can now be stopped.
  UseManualServer();  // never answers
  std::atomic<bool> stop{false};
  KRDStatus status = static_cast<KRDStatus>(-1);  // none yet
  DnsResolveOutcome outcome;
  std::chrono::milliseconds took{};
  ASSERT_TRUE(WhileResolving(
      [&] {
        Texts out;
        // Timed inside the resolving thread, so the measure covers the lookup and not the thread's
        // start. The test reads it after WhileResolving has joined the thread.
        took = TimeOf([&] {
          status = TrueDnsResolve(
              nullptr, L"never.test", 1, &out, [&] { return stop.load(); }, &outcome);
        });
      },
      [&](const std::vector<uint8_t>&) { stop = true; }));
  EXPECT_EQ(status, KRD_RESOLVE_FAIL);
  // The status is the same as for an ordinary failure; the outcome is what tells the caller that
  // the stop check ended the lookup.
  EXPECT_TRUE(outcome.stopped);
  EXPECT_LT(took.count(), 4000);  // well inside the 5000 ms receive time-out
}

// The first valid address of each family wins. Comment lines, other keywords and an address that
// doesn't parse are skipped without using up the family's place, and extra blanks around the
// address are allowed.
TEST(ResolvConf, FirstServerOfEachFamily) {
  const NameServers servers = ParseNameServers(
      "# comment\n"
      "; nameserver 192.0.2.99\n"
      "search example.test\n"
      "nameserver not-an-address\n"
      "nameserver   192.0.2.1  \n"
      "options ndots:2\n"
      "nameserver 2001:db8::53\n"
      "nameserver 192.0.2.2\n"
      "nameserver ::1\n");
  ASSERT_TRUE(servers.ipv4.has_value());
  ASSERT_TRUE(servers.ipv6.has_value());
  IpAddress v4, v6;
  ASSERT_TRUE(ParseIpAddress("192.0.2.1", &v4));
  ASSERT_TRUE(ParseIpAddress("2001:db8::53", &v6));
  EXPECT_EQ(*servers.ipv4, v4);
  EXPECT_EQ(*servers.ipv6, v6);

  // The last line counts even without a line break at its end.
  const NameServers only4 = ParseNameServers("nameserver 127.0.0.1");
  EXPECT_TRUE(only4.ipv4.has_value());
  EXPECT_FALSE(only4.ipv6.has_value());
  // A keyword that merely begins with "nameserver" does not match, and a line without an address
  // gives nothing.
  const NameServers none = ParseNameServers("nameservers 127.0.0.1\nnameserver\n");
  EXPECT_FALSE(none.ipv4 || none.ipv6);
}

// A scope may be an interface name or a number. The name "lo" must turn into a nonzero index on
// the machine running the test, while "%7" gives 7 as written.
TEST(ResolvConf, ScopedIPv6Server) {
  const NameServers servers = ParseNameServers("nameserver fe80::1%lo\nnameserver fe80::2%7\n");
  ASSERT_TRUE(servers.ipv6.has_value());
  EXPECT_EQ(servers.ipv6->family, IpFamily::kIPv6);
  EXPECT_NE(servers.ipv6->scope_id, 0u);
  IpAddress parsed;
  ASSERT_TRUE(ParseIpAddress("fe80::2%7", &parsed));
  EXPECT_EQ(parsed.scope_id, 7u);
  // An unknown interface makes the whole address invalid; it is not accepted with the scope
  // dropped.
  EXPECT_FALSE(ParseIpAddress("fe80::1%no-such-interface", &parsed));
  // Host names are refused: the parser takes numeric addresses and does no lookup of its own.
  EXPECT_FALSE(ParseIpAddress("example.test", &parsed));
  EXPECT_FALSE(ParseIpAddress("", &parsed));
}

}  // namespace
}  // namespace corvane::vantor
