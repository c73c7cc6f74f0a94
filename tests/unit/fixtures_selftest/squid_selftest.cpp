// The squid fixture: announced authentication methods, each method's login, refusals, and
// tunnels to a real HTTPS server.
#include "curl_client.h"
#include "fixtures/nginx_server.h"
#include "fixtures/squid_proxy.h"

#include <gtest/gtest.h>

namespace corvane::vantor::fixtures {
namespace {

TEST(SquidFixture, AnnouncesItsMethodsAndAcceptsEachLogin) {
  NginxServer nginx;
  VT_START_OR_SKIP(nginx);
  SquidProxy squid({.basic = true, .digest = true, .ntlm = true});
  VT_START_OR_SKIP(squid);
  const std::string good = squid.user() + ":" + squid.password();
  const std::string wrong = squid.user() + ":not-" + squid.password();

  // With no credentials the proxy refuses the CONNECT, so no tunnel opens and curl itself reports
  // a failure; connect_code holds the proxy's own status.
  CurlResponse anonymous = CurlOnce({.url = nginx.https_url("/q"),
                                     .body = "q",
                                     .ca_file = nginx.ca_file(),
                                     .proxy = squid.url()});
  EXPECT_NE(anonymous.code, CURLE_OK);
  EXPECT_EQ(anonymous.connect_code, 407);
  // Equality on the whole bit mask also fails when the proxy announces a method beyond the three
  // that were switched on.
  EXPECT_EQ(anonymous.proxy_auth_avail,
            static_cast<long>(CURLAUTH_BASIC | CURLAUTH_DIGEST | CURLAUTH_NTLM));

  // Each case passes a single CURLAUTH bit, so a success can be put down to that method alone. The
  // wrong logins keep the real user name and change just the password.
  struct Case {
    const char* name;
    unsigned long method;
    std::string userpwd;
    bool ok;
  } cases[] = {
      {"basic", CURLAUTH_BASIC, good, true},
      {"digest", CURLAUTH_DIGEST, good, true},
      {"ntlm", CURLAUTH_NTLM, good, true},
      {"basic, wrong password", CURLAUTH_BASIC, wrong, false},
      {"digest, wrong password", CURLAUTH_DIGEST, wrong, false},
  };
  for (const auto& c : cases) {
    CurlResponse r = CurlOnce({.url = nginx.https_url("/q"),
                               .body = "q",
                               .ca_file = nginx.ca_file(),
                               .proxy = squid.url(),
                               .proxy_auth = c.method,
                               .proxy_userpwd = c.userpwd});
    if (c.ok) {
      EXPECT_EQ(r.code, CURLE_OK) << c.name << ": " << r.error;
      EXPECT_EQ(r.body, nginx.body()) << c.name;
    } else {
      // A refused login is recognised by the 407 that answered CONNECT, which tells it apart from
      // a failure in TLS or at nginx.
      EXPECT_EQ(r.connect_code, 407) << c.name << ": " << r.error;
    }
  }
  // The logged CONNECT line shows that the requests really went through the proxy and not straight
  // to nginx.
  EXPECT_NE(squid.access_log().find("CONNECT 127.0.0.1:" + std::to_string(nginx.https_port())),
            std::string::npos)
      << squid.access_log();
}

TEST(SquidFixture, WithoutAuthenticationTunnelsAndForwards) {
  NginxServer nginx;
  VT_START_OR_SKIP(nginx);
  SquidProxy squid;
  VT_START_OR_SKIP(squid);
  CurlResponse https = CurlOnce({.url = nginx.https_url("/q"),
                                 .body = "q",
                                 .ca_file = nginx.ca_file(),
                                 .proxy = squid.url()});
  ASSERT_EQ(https.code, CURLE_OK) << https.error;
  EXPECT_EQ(https.connect_code, 200);
  EXPECT_EQ(https.body, nginx.body());
  // With tunnel off, the proxy forwards a plain HTTP request itself, so there is no CONNECT status
  // to check and no CA file is needed.
  CurlResponse http =
      CurlOnce({.url = nginx.http_url("/q"), .body = "q", .proxy = squid.url(), .tunnel = false});
  ASSERT_EQ(http.code, CURLE_OK) << http.error;
  EXPECT_EQ(http.body, nginx.body());
}

TEST(SquidFixture, DenyAllRefusesConnectWith403) {
  SquidProxy squid({.deny_all = true});
  VT_START_OR_SKIP(squid);
  // The refusal has to come from the proxy before it contacts a target, so no server is started
  // here. A 403, unlike a 407, does not ask for a login.
  CurlResponse r = CurlOnce({.url = "https://127.0.0.1:9/q", .body = "q", .proxy = squid.url()});
  EXPECT_NE(r.code, CURLE_OK);
  EXPECT_EQ(r.connect_code, 403);
}

}  // namespace
}  // namespace corvane::vantor::fixtures
