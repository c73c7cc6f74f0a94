#include <string>

#include <gtest/gtest.h>

#include "transport/curl_helper.h"

namespace corvane::vantor {
namespace {

TEST(ParseUrlTest, Table) {
  struct Case {
    const char* url;
    KRDStatus rc;
    const wchar_t* host;
    uint32_t port;
  } cases[] = {
      {"https://host/path", KRD_OK, L"host", 443},
      {"http://host/path", KRD_OK, L"host", 80},
      {"https://host:8443/path", KRD_OK, L"host", 8443},
      {"https://[2001:db8::1]:8443/x", KRD_OK, L"2001:db8::1", 8443},
      {"https://[::1]/x", KRD_OK, L"::1", 443},
      {"ftp://host", KRD_OK, L"host", 80},
      {"HTTPS://host/", KRD_OK, L"host", 80},  // the scheme test is case-sensitive
      {"https://cloud-query.example.com/vnr/x", KRD_OK, L"cloud-query.example.com", 443},
      {"https://10.1.2.3:65535", KRD_OK, L"10.1.2.3", 65535},
      {"https://host:4294967295/", KRD_OK, L"host", 4294967295u},
      {"https://host:4294967296/", KRD_FAIL, L"unchanged", 7},
      {"host/path", KRD_FAIL, L"unchanged", 7},
      {"", KRD_FAIL, L"unchanged", 7},
      {"https:///path", KRD_FAIL, L"unchanged", 7},
      // User information is not the host.
      {"https://user:pw@host:8443/x", KRD_OK, L"host", 8443},
      {"https://user:8443@host/x", KRD_OK, L"host", 443},
  };
  for (const Case& c : cases) {
    std::wstring host = L"unchanged";
    uint32_t port = 7;
    EXPECT_EQ(CurlHelper::ParseUrl(c.url, host, port), c.rc) << c.url;
    EXPECT_EQ(host, c.host) << c.url;
    EXPECT_EQ(port, c.port) << c.url;
  }
}

}  // namespace
}  // namespace corvane::vantor
