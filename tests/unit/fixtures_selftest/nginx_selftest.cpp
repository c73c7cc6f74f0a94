// The nginx fixture: its fixed answer, keep-alive, the certificate set and the pass-through to
// a refserver.
#include "curl_client.h"
#include "fixtures/nginx_server.h"
#include "fixtures/ref_server.h"

#include <gtest/gtest.h>

namespace corvane::vantor::fixtures {
namespace {

// Sends two POSTs through one client to an arbitrary path, which shows that the answer does not
// depend on the path and that the connection survives between requests. A final request covers the
// plain HTTP port.
TEST(NginxFixture, AnswersPostsWithFixedBodyAndMaxAgeOverKeptConnections) {
  NginxServer nginx;
  VT_START_OR_SKIP(nginx);
  CurlClient client;
  for (int i = 0; i < 2; ++i) {
    CurlResponse r = client.Perform({.url = nginx.https_url("/vnr/file/v2/some/path"),
                                     .body = "question",
                                     .ca_file = nginx.ca_file()});
    ASSERT_EQ(r.code, CURLE_OK) << r.error;
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, nginx.body());
    EXPECT_NE(r.headers.find("Cache-Control: max-age=60\r\n"), std::string::npos) << r.headers;
    // The first pass has to open a connection and reports 1; the second reuses it and reports 0.
    EXPECT_EQ(r.new_connections, i == 0 ? 1 : 0);
  }
  CurlResponse plain = CurlOnce({.url = nginx.http_url("/x"), .body = "q"});
  ASSERT_EQ(plain.code, CURLE_OK) << plain.error;
  EXPECT_EQ(plain.body, nginx.body());
}

// Each row pairs a server certificate with the CA and CRL files the client uses. The revoked
// certificate appears twice, with only the CRL differing, so its failure can come from nothing but
// the revocation.
TEST(NginxFixture, CertificatesVerifyOnlyAgainstTheirCaAndCrl) {
  NginxServer nginx;
  VT_START_OR_SKIP(nginx);
  struct Case {
    const char* name;
    std::string url, ca, crl;
    bool ok;
  } cases[] = {
      {"good cert, its CA", nginx.https_url(), nginx.ca_file(), "", true},
      {"good cert, CA folder file", nginx.https_url(), nginx.ca_dir() + "/curl-ca-bundle.crt", "",
       true},
      {"good cert, its CA and CRL", nginx.https_url(), nginx.ca_file(), nginx.crl_file(), true},
      {"good cert, unrelated CA", nginx.https_url(), nginx.unrelated_ca_file(), "", false},
      {"revoked cert, no CRL", nginx.revoked_url(), nginx.ca_file(), "", true},
      {"revoked cert, CRL", nginx.revoked_url(), nginx.ca_file(), nginx.crl_file(), false},
      {"cert for another name", nginx.wrong_name_url(), nginx.ca_file(), "", false},
  };
  for (const auto& c : cases) {
    // A fresh handle per row keeps a connection that was verified under an earlier row's files
    // from being reused.
    CurlResponse r = CurlOnce({.url = c.url, .body = "q", .ca_file = c.ca, .crl_file = c.crl});
    if (c.ok) {
      EXPECT_EQ(r.code, CURLE_OK) << c.name << ": " << r.error;
    } else {
      // Expecting this exact code keeps an unrelated failure, such as a refused connection, from
      // passing as a rejected certificate.
      EXPECT_EQ(r.code, CURLE_PEER_FAILED_VERIFICATION) << c.name << ": " << r.error;
    }
  }
}

// The reference server starts first because its port goes into the options nginx is built with.
TEST(NginxFixture, PassesRefserverPrefixOnWithoutIt) {
  RefServer ref;
  VT_START_OR_SKIP(ref);
  ASSERT_TRUE(
      ref.AddRule({.path = "/vnr/behind", .status = 202, .body = "from refserver", .max_age = 5}));
  NginxServer nginx({.refserver_port = ref.port()});
  VT_START_OR_SKIP(nginx);
  CurlResponse r = CurlOnce({.url = nginx.https_url("/refserver/vnr/behind"),
                             .body = "q",
                             .headers = {"X-OZNF-Origin-Host: origin.example"},
                             .ca_file = nginx.ca_file()});
  ASSERT_EQ(r.code, CURLE_OK) << r.error;
  // Status 202, the body and max-age=5 all come from the rule, unlike the 200 and max-age=60 nginx
  // gives by itself, so together they show that the answer was passed through.
  EXPECT_EQ(r.status, 202);
  EXPECT_EQ(r.body, "from refserver");
  EXPECT_NE(r.headers.find("Cache-Control: max-age=5\r\n"), std::string::npos) << r.headers;
  auto recs = ref.requests();
  ASSERT_EQ(recs.size(), 1u);
  // nginx was asked for /refserver/vnr/behind, so the recorded path shows the prefix removed, and
  // the next check shows the request header kept.
  EXPECT_EQ(recs[0].path, "/vnr/behind");
  EXPECT_EQ(recs[0].header("X-OZNF-Origin-Host").value_or(""), "origin.example");
}

}  // namespace
}  // namespace corvane::vantor::fixtures
