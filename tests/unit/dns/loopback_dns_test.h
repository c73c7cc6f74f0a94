// Base of the tests that resolve for real: the client reads name servers
// only from a resolver configuration the test writes (never the machine's),
// and talks to them on a free port on loopback.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "dns/name_resolver.h"
#include "dns_answer_builder.h"
#include "dns_test_servers.h"
#include "fixtures/dnsmasq_server.h"
#include "platform/resolv_conf.h"
#include "support/temp_folder.h"

namespace corvane::vantor::dns_test {

class LoopbackDnsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    port_ = FreeUdpPort();
    ASSERT_NE(port_, 0);
    SetNameServerPort(port_);
    conf_dir_ = std::make_unique<support::TempFolder>("vt-resolv-");
    ASSERT_FALSE(conf_dir_->path().empty());
    UseNameServers("");  // nothing configured until the test says so
  }

  void TearDown() override {
    if (dnsmasq_) dnsmasq_->Stop();
    OzDeInitNameResolver();
    SetResolvConfPath("");
    SetNameServerPort(0);
  }

  void UseNameServers(const std::string& resolv_conf) {
    const std::string path = conf_dir_->File("resolv.conf");
    ASSERT_TRUE(support::WriteTextFile(path, resolv_conf));
    SetResolvConfPath(path);
  }

  // dnsmasq with the hosts the tests ask for, on `address` (empty: a free
  // 127.x.y.z) and the test's port. Unknown names under "test" get a name
  // error.
  void StartDnsmasq(const std::string& address = "") {
    fixtures::DnsmasqOptions options;
    options.address = address;
    options.port = port_;
    options.hosts = {{"foo.test", "10.1.2.3"},    {"foo.test", "2001:db8::1"},
                     {"two.test", "10.2.2.1"},    {"two.test", "10.2.2.2"},
                     {"v4only.test", "10.4.4.4"}, {"v6only.test", "2001:db8::6"}};
    options.cnames = {{"alias.test", "foo.test"}};
    options.local_domains = {"test"};
    dnsmasq_ = std::make_unique<fixtures::DnsmasqServer>(options);
    VT_START_OR_SKIP(*dnsmasq_);
  }

  // The "nameserver" line of the running dnsmasq.
  std::string DnsmasqLine() const { return "nameserver " + dnsmasq_->address() + "\n"; }

  // The questions dnsmasq logged so far, waiting up to two seconds for at
  // least `at_least` of them.
  std::vector<std::string> Queries(size_t at_least = 0) const {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    std::vector<std::string> queries = LoggedQueries(dnsmasq_->log());
    while (queries.size() < at_least && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      queries = LoggedQueries(dnsmasq_->log());
    }
    return queries;
  }

  // A hand-driven server on 127.0.0.1 and the test's port, configured as
  // the only name server.
  void UseManualServer() {
    UseNameServers("nameserver 127.0.0.1\n");
    ASSERT_TRUE(manual_.Bind("127.0.0.1", port_));
  }

  // Runs `resolve` on another thread while the test plays the manual server:
  // waits for the query, hands it to `serve` (which answers, forges or asks
  // the resolution to stop), and joins the thread whatever happens. False
  // when no query arrived.
  bool WhileResolving(const std::function<void()>& resolve,
                      const std::function<void(const std::vector<uint8_t>&)>& serve) {
    std::thread thread(resolve);
    std::vector<uint8_t> query;
    const bool received = manual_.ReceiveQuery(&query, 3000);
    if (received) serve(query);
    thread.join();
    return received;
  }

  // How long `call` takes.
  static std::chrono::milliseconds TimeOf(const std::function<void()>& call) {
    const auto start = std::chrono::steady_clock::now();
    call();
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                 start);
  }

  // An answer to `query` with one A record.
  static std::vector<uint8_t> AnswerWithA(const std::vector<uint8_t>& query,
                                          std::vector<uint8_t> address) {
    AnswerBuilder b;
    const uint16_t id = static_cast<uint16_t>((query.at(0) << 8) | query.at(1));
    b.Header(id, 0x8180, 1, 1).Raw(std::vector<uint8_t>(query.begin() + 12, query.end()));
    b.Pointer(kQuestionNameOffset).Record(1, std::move(address));
    return b.bytes;
  }

  uint16_t port_ = 0;
  std::unique_ptr<support::TempFolder> conf_dir_;
  std::unique_ptr<fixtures::DnsmasqServer> dnsmasq_;
  ManualDnsServer manual_;
};

}  // namespace corvane::vantor::dns_test

// Starts dnsmasq in a test body; ends the test when it was skipped or failed.
#define VT_START_DNSMASQ(...)                     \
  do {                                            \
    StartDnsmasq(__VA_ARGS__);                    \
    if (HasFatalFailure() || IsSkipped()) return; \
  } while (0)
