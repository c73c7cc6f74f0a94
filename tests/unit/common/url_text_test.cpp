/*
 * Runs two tables over the URL text helpers: one splits a URL into scheme, host, user info and
 * port, the other masks the user info before an '@'. The split rows fix which inputs are refused
 * outright and which are read in part. The mask rows run each input through the URL form and
 * through the address form, the latter in both narrow and wide text.
 */
#include "common/url_text.h"

#include <string>

#include <gtest/gtest.h>

namespace corvane::vantor {
namespace {

// Port text is read up to its first non-digit, so "12ab" gives 12, and a bare colon counts as no
// port. 4294967296 is 2^32, one more than a uint32_t holds, and fails the whole split instead of
// wrapping to 0.
TEST(SplitUrlTest, Table) {
  struct Case {
    const char* url;
    bool scheme_optional;
    bool ok;
    const char* scheme;
    const char* host;
    bool user_info;
    bool has_port;
    uint32_t port;
  } cases[] = {
      {"https://host/path", false, true, "https", "host", false, false, 0},
      {"https://u:p@host:8443/x", false, true, "https", "host", true, true, 8443},
      {"https://a@b@host/x@y", false, true, "https", "host", true, false,
       0},  // the last '@' of the authority
      {"https://host/x@y", false, true, "https", "host", false, false, 0},
      {"http://[::1]:80", false, true, "http", "::1", false, true, 80},
      {"http://u@[2001:db8::1]/", false, true, "http", "2001:db8::1", true, false, 0},
      {"http://[::1", false, false, "", "", false, false, 0},
      {"http://[]/", false, false, "", "", false, false, 0},
      {"https://host:/", false, true, "https", "host", false, false, 0},
      {"https://host:12ab", false, true, "https", "host", false, true, 12},
      {"https://host:4294967296", false, false, "", "", false, false, 0},
      {"https://@/", false, false, "", "", false, false, 0},
      {"proxy:3128", false, false, "", "", false, false, 0},
      {"proxy:3128", true, true, "", "proxy", false, true, 3128},
      {"alice:pw@proxy.example", true, true, "", "proxy.example", true, false, 0},
      {"socks5://proxy", true, true, "socks5", "proxy", false, false, 0},
      {"", true, false, "", "", false, false, 0},
  };
  for (const Case& c : cases) {
    UrlParts parts;
    ASSERT_EQ(SplitUrl(c.url, c.scheme_optional, parts), c.ok) << c.url;
    // Refused rows end here; their empty strings and zeros are fillers that nothing compares.
    if (!c.ok) continue;
    EXPECT_EQ(parts.scheme, c.scheme) << c.url;
    EXPECT_EQ(parts.host, c.host) << c.url;
    EXPECT_EQ(parts.has_user_info, c.user_info) << c.url;
    EXPECT_EQ(parts.has_port, c.has_port) << c.url;
    if (c.has_port) {
      EXPECT_EQ(parts.port, c.port) << c.url;
    }
  }
}

TEST(MaskUrlUserInfoTest, Table) {
  struct Case {
    const char* in;
    const char* url_mask;
    const char* address_mask;
  } cases[] = {
      {"http://alice:pw@proxy:3128", "http://****@proxy:3128", "http://****@proxy:3128"},
      {"alice:pw@proxy:3128", "alice:pw@proxy:3128", "****@proxy:3128"},
      {"proxy:3128", "proxy:3128", "proxy:3128"},
      {"to https://u:p@a/x@y and \"http://v@b\" then ftp://c/",
       "to https://****@a/x@y and \"http://****@b\" then ftp://c/",
       "to https://****@a/x@y and \"http://****@b\" then ftp://c/"},
      {"https://@host/", "https://@host/", "https://@host/"},
      {"https://a@b@c:1?q=@", "https://****@c:1?q=@", "https://****@c:1?q=@"},
      {"://x@y", "://****@y", "://****@y"},
      {"http://alice:my pass@host/", "http://****@host/", "http://****@host/"},
      {"a http://u@h\nb@c", "a http://****@h\nb@c", "a http://****@h\nb@c"},
      {"", "", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(MaskUrlUserInfo(std::string_view(c.in)), c.url_mask) << c.in;
    EXPECT_EQ(MaskUserInfo(std::string_view(c.in)), c.address_mask) << c.in;
    const std::string in(c.in);
    // Widening byte by byte is enough because the rows are all ASCII.
    EXPECT_EQ(MaskUserInfo(std::wstring(in.begin(), in.end())), [&] {
      std::string s = c.address_mask;
      return std::wstring(s.begin(), s.end());
    }()) << c.in;
  }
}

}  // namespace
}  // namespace corvane::vantor
