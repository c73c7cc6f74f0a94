// The dnsmasq fixture serves exactly the records a test gives.
#include "fixtures/dns_probe.h"
#include "fixtures/dnsmasq_server.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace corvane::vantor::fixtures {
namespace {

using ::testing::UnorderedElementsAre;

// One server answers five queries: two addresses for one name, an IPv6 name, an alias, an unknown
// name inside the local domain and a name outside it. The last two must fail in different ways.
TEST(DnsmasqFixture, ServesGivenRecordsOnly) {
  DnsmasqServer dns({.hosts = {{"svc.vantor.test", "10.20.0.1"},
                               {"svc.vantor.test", "10.20.0.2"},
                               {"six.vantor.test", "2001:db8::1"}},
                     .cnames = {{"alias.vantor.test", "svc.vantor.test"}},
                     .local_domains = {"vantor.test"}});
  VT_START_OR_SKIP(dns);
  EXPECT_EQ(dns.port(), 53);
  EXPECT_EQ(dns.address().rfind("127.", 0), 0u) << dns.address();

  DnsProbeAnswer a = QueryDns(dns.address(), dns.port(), "svc.vantor.test", 1);
  ASSERT_TRUE(a.answered);
  EXPECT_EQ(a.rcode, 0);
  // Both addresses must be present, but the matcher accepts them in either order.
  EXPECT_THAT(a.addresses, UnorderedElementsAre("10.20.0.1", "10.20.0.2"));

  // In DNS, type 28 asks for AAAA records, where the type 1 used in the other queries asks for A
  // records.
  DnsProbeAnswer six = QueryDns(dns.address(), dns.port(), "six.vantor.test", 28);
  EXPECT_THAT(six.addresses, UnorderedElementsAre("2001:db8::1"));

  // The alias answer must carry the CNAME target and, in the same reply, both addresses of that
  // target.
  DnsProbeAnswer alias = QueryDns(dns.address(), dns.port(), "alias.vantor.test", 1);
  EXPECT_THAT(alias.aliases, UnorderedElementsAre("svc.vantor.test"));
  EXPECT_THAT(alias.addresses, UnorderedElementsAre("10.20.0.1", "10.20.0.2"));

  DnsProbeAnswer missing = QueryDns(dns.address(), dns.port(), "missing.vantor.test", 1);
  // Checked first because an rcode means something only if a reply came.
  ASSERT_TRUE(missing.answered);
  EXPECT_EQ(missing.rcode, 3);
  EXPECT_EQ(missing.answer_count, 0);

  DnsProbeAnswer outside = QueryDns(dns.address(), dns.port(), "www.example.com", 1);
  ASSERT_TRUE(outside.answered);
  // Inside the local domain an unknown name gets rcode 3, name does not exist; outside it the
  // server refuses with 5.
  EXPECT_EQ(outside.rcode, 5);
  EXPECT_NE(dns.log().find("svc.vantor.test"), std::string::npos);
}

}  // namespace
}  // namespace corvane::vantor::fixtures
