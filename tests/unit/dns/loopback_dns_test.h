// Base of the tests that resolve for real: the client reads name servers
// only from a resolver configuration the test writes (never the machine's),
// and talks to them on a free port on loopback.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "dns/name_resolver.h"
#include "dns_answer_builder.h"
#include "dns_test_servers.h"
#include "platform/resolv_conf.h"

namespace corvane::vantor::dns_test {

class LoopbackDnsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    port_ = FreeUdpPort();
    ASSERT_NE(port_, 0);
    SetNameServerPort(port_);
    UseNameServers("");  // nothing configured until the test says so
  }

  void TearDown() override {
    dnsmasq_.Stop();
    OzDeInitNameResolver();
    SetResolvConfPath("");
    SetNameServerPort(0);
    for (const auto& path : conf_files_) {
      std::error_code ec;
      std::filesystem::remove_all(std::filesystem::path(path).parent_path(), ec);
    }
  }

  void UseNameServers(const std::string& resolv_conf) {
    const std::string path = WriteResolvConf(resolv_conf);
    ASSERT_FALSE(path.empty());
    conf_files_.push_back(path);
    SetResolvConfPath(path);
  }

  // dnsmasq with the hosts the tests ask for.
  void StartDnsmasq(std::vector<std::string> listen = {"127.0.0.1"}) {
    DnsmasqServer::Options options;
    options.listen_addresses = std::move(listen);
    options.host_records = {"foo.test,10.1.2.3,2001:db8::1", "two.test,10.2.2.1",
                            "two.test,10.2.2.2", "v4only.test,10.4.4.4",
                            "v6only.test,2001:db8::6"};
    options.cnames = {"alias.test,foo.test"};
    ASSERT_TRUE(dnsmasq_.Start(options, port_)) << "dnsmasq did not start";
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
  DnsmasqServer dnsmasq_;
  std::vector<std::string> conf_files_;
};

}  // namespace corvane::vantor::dns_test
