// The reference server's generated bodies (streamed, gzip bombs), redirects
// and per-listener connection counts.
#include "curl_client.h"
#include "fixtures/ref_server.h"

#include <gtest/gtest.h>

#include <string>

namespace corvane::vantor::fixtures {
namespace {

// Compares whole generated bodies byte for byte and looks for the header that shows how each was
// sent: by length, in chunks or as gzip.
TEST(RefServerGenerated, StreamedAndGzipBodies) {
  RefServer server;
  VT_START_OR_SKIP(server);
  // The size is 5 * 1048576 + 3 = 5242883 bytes, the number expected in Content-Length below. The
  // odd 3 bytes leave a short last piece for block sizes that are larger powers of two.
  ASSERT_TRUE(server.AddRule({.path = "/length", .stream_size = (5u << 20) + 3}));
  ASSERT_TRUE(server.AddRule({.path = "/chunked", .chunked = true, .stream_size = 300000}));
  ASSERT_TRUE(server.AddRule({.path = "/bomb", .gzip_bomb = 3u << 20}));
  struct Case {
    const char* path;
    size_t size;
    char byte;
    const char* header;
  } cases[] = {
      {"/length", (5u << 20) + 3, 'x', "Content-Length: 5242883"},
      {"/chunked", 300000, 'x', "Transfer-Encoding: chunked"},
      {"/bomb", 3u << 20, '\0', "Content-Encoding: gzip"},
  };
  for (const Case& c : cases) {
    // With accept_gzip set, curl unpacks the /bomb answer, so the comparison below sees 3145728
    // zero bytes and not the small packed form. The header text still shows the gzip encoding.
    CurlResponse r = CurlOnce({.url = server.url(c.path), .body = "q", .accept_gzip = true});
    ASSERT_EQ(r.code, CURLE_OK) << c.path << ": " << r.error;
    EXPECT_EQ(r.body, std::string(c.size, c.byte)) << c.path;
    EXPECT_NE(r.headers.find(c.header), std::string::npos) << c.path << ": " << r.headers;
  }
}

// The client never turns on redirect following, so curl returns the 307 and 302 answers themselves
// and their Location lines can be checked. The name in /away is therefore never looked up.
TEST(RefServerGenerated, RedirectsAndConnectionsPerListener) {
  RefServer server(RefServerOptions{.tls = true, .plain_port = true});
  VT_START_OR_SKIP(server);
  ASSERT_TRUE(server.AddRule({.path = "/loop", .redirect = "self"}));
  ASSERT_TRUE(
      server.AddRule({.path = "/away", .status = 302, .redirect = "https://elsewhere.invalid/x"}));
  CurlResponse loop =
      CurlOnce({.url = server.url("/loop?a=1"), .body = "q", .ca_file = server.ca_file()});
  ASSERT_EQ(loop.code, CURLE_OK) << loop.error;
  EXPECT_EQ(loop.status, 307);
  // The "self" target repeats the request's own path with its query string.
  EXPECT_NE(loop.headers.find("Location: /loop?a=1\r\n"), std::string::npos) << loop.headers;
  CurlResponse away =
      CurlOnce({.url = server.url("/away"), .body = "q", .ca_file = server.ca_file()});
  EXPECT_EQ(away.status, 302);
  EXPECT_NE(away.headers.find("Location: https://elsewhere.invalid/x\r\n"), std::string::npos)
      << away.headers;
  // Each CurlOnce call opens its own connection, so two TLS requests count as 2. The argument
  // picks the listener: true for TLS, false for the plain port, which stays at 0 until the next
  // request.
  EXPECT_EQ(server.accepted_connections(true), 2u);
  EXPECT_EQ(server.accepted_connections(false), 0u);
  ASSERT_EQ(CurlOnce({.url = server.plain_url("/p"), .body = "q"}).code, CURLE_OK);
  EXPECT_EQ(server.accepted_connections(false), 1u);
}

}  // namespace
}  // namespace corvane::vantor::fixtures
