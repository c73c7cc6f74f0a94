// The reference server fixture: built-in and scripted answers, what it records, keep-alive,
// broken answers, TLS and its CONNECT proxy side.
#include "curl_client.h"
#include "fixtures/ref_server.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <atomic>
#include <chrono>
#include <set>
#include <thread>

namespace corvane::vantor::fixtures {
namespace {

// Packs a string into zlib format. compressBound gives the worst-case size for the buffer;
// compress2 then overwrites size with the number of bytes really written, and the resize cuts off
// the unused tail.
std::string Zlib(const std::string& plain) {
  uLongf size = compressBound(static_cast<uLong>(plain.size()));
  std::string out(size, '\0');
  compress2(reinterpret_cast<Bytef*>(out.data()), &size,
            reinterpret_cast<const Bytef*>(plain.data()), static_cast<uLong>(plain.size()),
            Z_DEFAULT_COMPRESSION);
  out.resize(size);
  return out;
}

// The added line end stops a longer value from matching: "max-age=30" is not found in
// "max-age=300". The start is not tied to a line start, so pass the full header name.
bool HasHeaderLine(const std::string& headers, const std::string& line) {
  return headers.find(line + "\r\n") != std::string::npos;
}

// With no rules added, the two chksvr paths answer "ok" and another path gets the default body,
// without a Cache-Control line.
TEST(RefServerFixture, BuiltInAnswersCoverStatusPathsAndAnyOtherPath) {
  RefServer server;
  VT_START_OR_SKIP(server);
  for (const char* path : {"/vnr/file/v2/chksvr", "/vnr/v1/behavior/chksvr"}) {
    // The body is 64 zero bytes; the body_size check below proves that it arrived whole and was
    // not cut at the first zero.
    CurlResponse r = CurlOnce({.url = server.url(path), .body = std::string(64, '\0')});
    ASSERT_EQ(r.code, CURLE_OK) << r.error;
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, "ok");
  }
  CurlResponse other = CurlOnce({.url = server.url("/vnr/anything?x=1"), .body = "q"});
  ASSERT_EQ(other.code, CURLE_OK) << other.error;
  EXPECT_EQ(other.status, 200);
  EXPECT_EQ(other.body, "refserver answer");
  EXPECT_EQ(other.headers.find("Cache-Control"), std::string::npos);

  auto recs = server.requests();
  ASSERT_EQ(recs.size(), 3u);
  EXPECT_EQ(recs[0].path, "/vnr/file/v2/chksvr");
  EXPECT_EQ(recs[0].body_size, 64u);
  // The target keeps the query string, while the path drops it. The rule number 0 goes with an
  // answer that no added rule produced.
  EXPECT_EQ(recs[2].target, "/vnr/anything?x=1");
  EXPECT_EQ(recs[2].path, "/vnr/anything");
  EXPECT_EQ(recs[2].rule, 0u);
}

// The three rules overlap on purpose. /vnr/q/1 gets 503 from the rule with times = 1, although it
// was added last; that rule is then used up, so /vnr/q/2 falls to the 404 rule with the same
// prefix. /other matches only the rule without a path and gets 500.
TEST(RefServerFixture, LimitedRulesPlayFirstThenLongestPrefixWins) {
  RefServer server;
  VT_START_OR_SKIP(server);
  ASSERT_TRUE(server.AddRule({.status = 500, .body = "catch-all"}));
  ASSERT_TRUE(server.AddRule({.path = "/vnr/q",
                              .status = 404,
                              .body = "missing",
                              .max_age = 30,
                              .headers = {"X-Extra: yes"}}));
  ASSERT_TRUE(server.AddRule({.path = "/vnr/q", .times = 1, .status = 503, .body = "busy"}));

  struct Case {
    const char* path;
    long status;
    const char* body;
  } cases[] = {
      {"/vnr/q/1", 503, "busy"}, {"/vnr/q/2", 404, "missing"}, {"/other", 500, "catch-all"}};
  for (const auto& c : cases) {
    CurlResponse r = CurlOnce({.url = server.url(c.path), .body = "x"});
    ASSERT_EQ(r.code, CURLE_OK) << r.error;
    EXPECT_EQ(r.status, c.status) << c.path;
    EXPECT_EQ(r.body, c.body) << c.path;
    if (c.status == 404) {
      EXPECT_TRUE(HasHeaderLine(r.headers, "Cache-Control: max-age=30")) << r.headers;
      EXPECT_TRUE(HasHeaderLine(r.headers, "X-Extra: yes")) << r.headers;
    }
  }
  auto recs = server.requests();
  ASSERT_EQ(recs.size(), 3u);
  EXPECT_EQ(recs[0].status, 503);
  // Both requests matched the same path prefix, so differing rule numbers show that the records
  // tell the limited rule from the lasting one.
  EXPECT_NE(recs[0].rule, recs[1].rule);

  std::string error;
  // Text rules that do not parse must be refused, with the faulty line named in the message.
  EXPECT_FALSE(server.AddRules("status=abc\n", &error));
  EXPECT_NE(error.find("line 1"), std::string::npos) << error;
  // Reset drops records and rules alike: the record list is empty, and /other gets the built-in
  // answer again where the catch-all rule gave 500 before.
  ASSERT_TRUE(server.Reset());
  EXPECT_TRUE(server.requests().empty());
  EXPECT_EQ(CurlOnce({.url = server.url("/other")}).body, "refserver answer");
}

TEST(RefServerFixture, RecordsHeadersAndInflatesCompressedBodies) {
  RefServer server;
  VT_START_OR_SKIP(server);
  // The space after \x02 is needed: a hex escape takes in every hex digit that follows, and the b
  // of "bytes" is one. The long run of z makes the packed form clearly shorter than the plain
  // text, so the size check below can tell them apart.
  const std::string plain = "question \x01\x02 bytes" + std::string(1000, 'z');
  const std::string packed = Zlib(plain);
  CurlResponse r =
      CurlOnce({.url = server.url("/vnr/file"),
                .body = packed,
                .headers = {"X-OZ-Compression-Type: zlib", "X-OZNF-Origin-Host: origin.example",
                            "Expect:", "User-Agent: P;1.0;123;;g;vantorlib1.0.0"}});
  ASSERT_EQ(r.code, CURLE_OK) << r.error;
  // This body claims to be zlib but is not. The server must still answer and record it, with
  // inflate_ok false and the bytes left as they came.
  CurlResponse bad = CurlOnce({.url = server.url("/vnr/file"),
                               .body = "not zlib",
                               .headers = {"X-OZ-Compression-Type: zlib"}});
  ASSERT_EQ(bad.code, CURLE_OK) << bad.error;

  auto recs = server.requests();
  ASSERT_EQ(recs.size(), 2u);
  EXPECT_EQ(recs[0].method, "POST");
  EXPECT_TRUE(recs[0].compressed);
  EXPECT_TRUE(recs[0].inflate_ok);
  EXPECT_EQ(recs[0].body, plain);
  // body_size counts the bytes sent over the wire, while body holds the inflated text.
  EXPECT_EQ(recs[0].body_size, packed.size());
  // Looked up in lower case although it was sent in mixed case, so header names must match
  // regardless of case.
  EXPECT_EQ(recs[0].header("x-oznf-origin-host").value_or(""), "origin.example");
  EXPECT_EQ(recs[0].header("User-Agent").value_or(""), "P;1.0;123;;g;vantorlib1.0.0");
  EXPECT_FALSE(recs[0].header("Expect").has_value());
  EXPECT_TRUE(recs[1].compressed);
  EXPECT_FALSE(recs[1].inflate_ok);
  EXPECT_EQ(recs[1].body, "not zlib");

  // The JSON-lines log holds the same requests.
  std::string log = support::ReadTextFile(server.log_file());
  EXPECT_NE(log.find("\"path\":\"/vnr/file\""), std::string::npos);
  EXPECT_NE(log.find("\"inflate_ok\":false"), std::string::npos);
}

// Uses one client throughout, because the connection to be reused lives in its handle. The second
// request must find that connection open; after the server drops it, the third must open another.
TEST(RefServerFixture, KeepsConnectionsAliveUntilDropped) {
  RefServer server;
  VT_START_OR_SKIP(server);
  CurlClient client;
  CurlResponse first = client.Perform({.url = server.url("/a"), .body = "1"});
  CurlResponse second = client.Perform({.url = server.url("/b"), .body = "2"});
  ASSERT_EQ(first.code, CURLE_OK) << first.error;
  ASSERT_EQ(second.code, CURLE_OK) << second.error;
  EXPECT_EQ(second.new_connections, 0);
  // The server marks a connection idle only after the answer's last byte has
  // left, and the client may already hold that answer: on a busy machine the
  // drop can come first and find nothing idle yet.
  int dropped = 0;
  // Tries up to 500 times with 10 ms pauses, about 5 seconds in all, and stops as soon as a
  // connection was dropped.
  for (int i = 0; i < 500 && dropped == 0; ++i) {
    dropped = server.DropIdleConnections();
    if (dropped == 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(dropped, 1);
  CurlResponse third = client.Perform({.url = server.url("/c"), .body = "3"});
  ASSERT_EQ(third.code, CURLE_OK) << third.error;
  EXPECT_EQ(third.new_connections, 1);

  auto recs = server.requests();
  ASSERT_EQ(recs.size(), 3u);
  // The first two records share a connection and the third has its own, which makes two accepted
  // connections for three requests.
  EXPECT_EQ(recs[0].conn, recs[1].conn);
  EXPECT_NE(recs[1].conn, recs[2].conn);
  EXPECT_EQ(server.accepted_connections(), 2u);
}

// Covers answers that are late, cut off, missing, sent in small pieces, packed and chunked, or
// followed by a close. Each is judged by the curl code it leads to.
TEST(RefServerFixture, SlowCutAndEncodedAnswers) {
  RefServer server;
  VT_START_OR_SKIP(server);
  // The 5000 ms delay lies well beyond the 1000 ms timeout used in the loop, so the client gives
  // up first.
  ASSERT_TRUE(server.AddRule({.path = "/slow", .delay_ms = 5000}));
  ASSERT_TRUE(
      server.AddRule({.path = "/cut", .body = std::string(1000, 'c'), .close = "mid_body"}));
  ASSERT_TRUE(server.AddRule({.path = "/silent", .close = "before"}));
  // Ten bytes in pieces of three go out as 3, 3, 3 and 1, and the 10 ms pauses stay far below the
  // timeout.
  ASSERT_TRUE(server.AddRule(
      {.path = "/trickle", .body = "abcdefghij", .trickle_bytes = 3, .trickle_ms = 10}));
  ASSERT_TRUE(server.AddRule(
      {.path = "/gzip-chunked", .body = "packed answer", .gzip = true, .chunked = true}));
  ASSERT_TRUE(server.AddRule({.path = "/closing", .body = "last", .close = "after"}));

  struct Case {
    const char* path;
    CURLcode code;
    const char* body;  // checked when the transfer succeeds
  } cases[] = {
      {"/slow", CURLE_OPERATION_TIMEDOUT, ""},      {"/cut", CURLE_PARTIAL_FILE, ""},
      {"/silent", CURLE_GOT_NOTHING, ""},           {"/trickle", CURLE_OK, "abcdefghij"},
      {"/gzip-chunked", CURLE_OK, "packed answer"}, {"/closing", CURLE_OK, "last"},
  };
  // A fresh handle per case also keeps the request count exact: curl may resend a request when a
  // reused connection closes without an answer, which would add a record for /silent.
  for (const auto& c : cases) {
    CurlResponse r =
        CurlOnce({.url = server.url(c.path), .body = "q", .timeout_ms = 1000, .accept_gzip = true});
    EXPECT_EQ(r.code, c.code) << c.path << ": " << r.error;
    if (c.code == CURLE_OK) {
      EXPECT_EQ(r.body, c.body) << c.path;
    }
  }
  // The client can abandon /slow before the server has finished with it, so the test waits for six
  // records. Index 2 is /silent, the third request sent.
  auto recs = server.WaitForRequests(6);
  ASSERT_EQ(recs.size(), 6u);
  EXPECT_EQ(recs[2].status, 0);  // closed without an answer
}

// Runs 24 threads with 4 requests each. The 50 ms delay keeps requests open long enough to
// overlap, so the server has to handle them side by side.
TEST(RefServerFixture, ServesManyClientsAtOnce) {
  RefServer server;
  VT_START_OR_SKIP(server);
  ASSERT_TRUE(server.AddRule({.path = "/concurrent", .body = "done", .delay_ms = 50}));
  ASSERT_EQ(CurlOnce({.url = server.url("/warm-up")}).code,
            CURLE_OK);  // curl's global set-up, once
  constexpr int kClients = 24, kEach = 4;
  std::atomic<int> good{0};
  std::vector<std::thread> clients;
  for (int c = 0; c < kClients; ++c) {
    clients.emplace_back([&] {
      // An easy handle must not be used by two threads at once, so each thread owns its client.
      // Keeping it outside the loop lets the 4 requests share one connection.
      CurlClient client;
      for (int i = 0; i < kEach; ++i) {
        CurlResponse r = client.Perform({.url = server.url("/concurrent"), .body = "q"});
        // The threads only raise an atomic counter; the checks run in the main thread after the
        // join.
        if (r.code == CURLE_OK && r.body == "done") ++good;
      }
    });
  }
  // The lambdas hold references to server and good, so all threads must end before those go out of
  // scope.
  for (auto& t : clients) t.join();
  EXPECT_EQ(good.load(), kClients * kEach);
  auto recs = server.requests();
  // 24 * 4 + 1 = 97 records, the extra one being the warm-up request. It also adds one connection
  // to the 24 below.
  ASSERT_EQ(recs.size(), static_cast<size_t>(kClients * kEach + 1));
  std::set<uint64_t> conns;
  for (const auto& r : recs) conns.insert(r.conn);
  EXPECT_EQ(conns.size(), static_cast<size_t>(kClients + 1));  // each client kept its connection
  EXPECT_TRUE(server.running());
  // Sanitizer reports carry this word, so a server built with one fails the test even if every
  // answer was right.
  EXPECT_EQ(server.stderr_text().find("Sanitizer"), std::string::npos) << server.stderr_text();
}

// The server is capped at TLS 1.2. A client with default settings connects, while one that demands
// at least 1.3 must fail.
TEST(RefServerFixture, ServesTlsWithTheTestCertificate) {
  RefServer server({.tls = true, .tls_max_version = "1.2"});
  VT_START_OR_SKIP(server);
  ASSERT_FALSE(server.ca_file().empty());
  CurlResponse ok =
      CurlOnce({.url = server.url("/vnr/tls"), .body = "x", .ca_file = server.ca_file()});
  ASSERT_EQ(ok.code, CURLE_OK) << ok.error;
  EXPECT_EQ(ok.body, "refserver answer");
  CurlResponse tls13 = CurlOnce({.url = server.url("/vnr/tls"),
                                 .body = "x",
                                 .ca_file = server.ca_file(),
                                 .ssl_version = CURL_SSLVERSION_TLSv1_3});
  EXPECT_NE(tls13.code, CURLE_OK);
  auto recs = server.requests();
  // The failed handshake never got as far as an HTTP request, so only the first call is recorded.
  ASSERT_EQ(recs.size(), 1u);
  EXPECT_EQ(recs[0].listener, "tls");
}

TEST(RefServerFixture, AnswersConnectAsScriptedAndTunnels) {
  // The plain port acts as the proxy, the TLS port as the service behind it.
  RefServer server({.tls = true, .plain_port = true});
  VT_START_OR_SKIP(server);
  // With times = 1 only the first CONNECT is turned away with 407; the second falls to the
  // built-in answer, 200, which opens the tunnel.
  ASSERT_TRUE(server.AddRule({.method = "CONNECT",
                              .times = 1,
                              .status = 407,
                              .body = "auth first",
                              .headers = {"Proxy-Authenticate: Basic realm=\"vt\""}}));
  // CURLAUTH_ANY makes curl ask once without credentials and choose a method from the proxy's
  // answer. With the default, Basic alone, it would send them at once and the 407 round would not
  // show the negotiation.
  CurlResponse r = CurlOnce({.url = server.url("/vnr/through"),
                             .body = "x",
                             .ca_file = server.ca_file(),
                             .proxy = server.plain_url(),
                             .proxy_auth = CURLAUTH_ANY,
                             .proxy_userpwd = "u:p"});
  ASSERT_EQ(r.code, CURLE_OK) << r.error;
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "refserver answer");

  auto recs = server.requests();
  // One call leaves three records: CONNECT without credentials, CONNECT with them, and the POST
  // that reached the TLS listener through the tunnel.
  ASSERT_EQ(recs.size(), 3u);
  EXPECT_EQ(recs[0].method, "CONNECT");
  // A CONNECT target is just host and port, here those of the TLS listener and not of the proxy.
  EXPECT_EQ(recs[0].target, "127.0.0.1:" + std::to_string(server.port()));
  EXPECT_EQ(recs[0].status, 407);
  EXPECT_FALSE(recs[0].header("Proxy-Authorization").has_value());
  // Basic credentials are the Base64 form of "user:password", so "u:p" becomes "dTpw".
  EXPECT_EQ(recs[1].header("Proxy-Authorization").value_or(""), "Basic dTpw");
  EXPECT_EQ(recs[1].status, 200);
  EXPECT_EQ(recs[2].listener, "tls");
  EXPECT_EQ(recs[2].path, "/vnr/through");

  // A refusal other than 407 ends the negotiation; curl reports the proxy's code.
  ASSERT_TRUE(server.AddRule({.method = "CONNECT", .times = 1, .status = 403}));
  CurlResponse refused = CurlOnce({.url = server.url("/vnr/x"),
                                   .body = "x",
                                   .ca_file = server.ca_file(),
                                   .proxy = server.plain_url()});
  EXPECT_NE(refused.code, CURLE_OK);
  // The code is read from the CONNECT exchange, because the tunnel never opened and the service
  // behind it sent no status.
  EXPECT_EQ(refused.connect_code, 403);

  // Without a tunnel the proxy gets the absolute URL; rules still match on its path.
  ASSERT_TRUE(server.ClearRequests());
  ASSERT_TRUE(server.AddRule({.path = "/vnr/plain", .body = "via proxy"}));
  const std::string target =
      "http://127.0.0.1:" + std::to_string(server.plain_port()) + "/vnr/plain?q=1";
  CurlResponse direct =
      CurlOnce({.url = target, .body = "x", .proxy = server.plain_url(), .tunnel = false});
  ASSERT_EQ(direct.code, CURLE_OK) << direct.error;
  EXPECT_EQ(direct.body, "via proxy");
  auto plain = server.requests();
  ASSERT_EQ(plain.size(), 1u);
  // The recorded target is the whole URL with its query, while the path is reduced to /vnr/plain,
  // which is what the rule was matched on.
  EXPECT_EQ(plain[0].target, target);
  EXPECT_EQ(plain[0].path, "/vnr/plain");
}

}  // namespace
}  // namespace corvane::vantor::fixtures
