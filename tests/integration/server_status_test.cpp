// The server status probe against the reference server over TLS: the path
// by engine type, the zero body, the user agent and origin header, and what
// a time-out, an HTTP error or a refused connection report.
#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "fixtures/ref_server.h"
#include "vantorlib.h"

namespace {

using corvane::vantor::fixtures::RecordedRequest;
using corvane::vantor::fixtures::RefRule;
using corvane::vantor::fixtures::RefServer;
using corvane::vantor::fixtures::RefServerOptions;

// Widens byte by byte, which is right for the ASCII host names and paths used here but would not
// decode UTF-8.
std::wstring Wide(const std::string& s) { return std::wstring(s.begin(), s.end()); }

struct Probe {
  // The starting values differ from what the tests expect, so a zero found after a probe was
  // written by the call and not left over.
  int32_t rc = -1;
  int32_t http = -7;
  double seconds = -7.0;
};

class ServerStatusTest : public ::testing::Test {
 protected:
  void SetUp() override { VT_START_OR_SKIP(server_); }
  // Runs before the members are destroyed, so the handles are gone while the server object still
  // exists.
  void TearDown() override {
    for (uint64_t h : handles_) EXPECT_EQ(vtDeleteHandle(h), VTDL_OK);
  }
  std::string ServerHost() const { return server_.host() + ":" + std::to_string(server_.port()); }

  // A probe handle aimed at the reference server.
  uint64_t Open(int32_t engine = VTDL_FILE, uint32_t operation = VTDL_CHK_SVR_STATUS) {
    // EXPECT is used throughout because gtest's ASSERT macros cannot return from a function that
    // yields a value.
    uint64_t h = 0;
    EXPECT_EQ(vtCreateHandle(engine, operation, &h), VTDL_OK);
    handles_.push_back(h);
    EXPECT_EQ(vtSetConfigString(h, VTDL_CONFIG_KEY_SERVER_HOST, Wide(ServerHost()).c_str()),
              VTDL_OK);
    EXPECT_EQ(vtSetConfigString(h, VTDL_CONFIG_KEY_CA_INFO_PATH, Wide(server_.ca_file()).c_str()),
              VTDL_OK);
    // A small body for the tests that do not look at it; a test that does sets the size again
    // afterwards, and the later value counts.
    EXPECT_EQ(vtSetConfigInteger(h, VTDL_CONFIG_KEY_CHECK_SERVER_BODY_SIZE, 512), VTDL_OK);
    return h;
  }
  static Probe Check(uint64_t h, uint32_t timeout_ms = 10000) {
    Probe p;
    p.rc = vtChkServerStatus(h, timeout_ms, &p.http, &p.seconds);
    return p;
  }
  // The one request the server saw since the last reset.
  RecordedRequest OnlyRequest() {
    const std::vector<RecordedRequest> seen = server_.requests();
    EXPECT_EQ(seen.size(), 1u);
    // With no request seen, an empty record is returned, so the caller's comparisons fail normally
    // where back() on an empty vector would be undefined.
    return seen.empty() ? RecordedRequest{} : seen.back();
  }

  RefServer server_{RefServerOptions{.tls = true}};
  std::vector<uint64_t> handles_;
};

TEST_F(ServerStatusTest, PathByEngineTypeWithAZeroBodyAndTheUserAgent) {
  char version[32] = "";
  ASSERT_EQ(vtGetVersion(version, sizeof version), VTDL_OK);
  const struct {
    int32_t engine;
    const char* path;
    int body_size;  // 0: the default
  } cases[] = {
      {VTDL_FILE, "/vnr/file/v2/chksvr", 0},
      {VTDL_BEHAVIOR, "/vnr/v1/behavior/chksvr", 777},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    ASSERT_TRUE(server_.Reset());
    const uint64_t h = Open(c.engine);
    const size_t expected_size = c.body_size ? static_cast<size_t>(c.body_size) : 51200u;
    ASSERT_EQ(vtSetConfigInteger(h, VTDL_CONFIG_KEY_CHECK_SERVER_BODY_SIZE,
                                 c.body_size ? c.body_size : 51200),
              VTDL_OK);
    ASSERT_EQ(vtSetConfigString(h, VTDL_CONFIG_KEY_PRODUCT_USER_AGENT, L"Probe;1;2;;x"), VTDL_OK);
    const Probe p = Check(h);
    EXPECT_EQ(p.rc, VTDL_OK);
    EXPECT_EQ(p.http, 200);
    EXPECT_GT(p.seconds, 0.0);
    EXPECT_LT(p.seconds, 60.0);

    const RecordedRequest r = OnlyRequest();
    EXPECT_EQ(r.listener, "tls");
    EXPECT_EQ(r.method, "POST");
    EXPECT_EQ(r.path, c.path);
    EXPECT_EQ(r.body, std::string(expected_size, '\0'));
    // Compression is on by default: the zeros go out as a small zlib stream.
    EXPECT_TRUE(r.compressed);
    EXPECT_LT(r.body_size, expected_size);
    EXPECT_EQ(r.header("User-Agent").value_or("(none)"),
              std::string("Probe;1;2;;x;vantorlib") + version);
    EXPECT_FALSE(r.header("X-OZNF-Origin-Host").has_value());
  }
}

// An uncompressed probe body is large enough for an HTTP client to ask for a
// "100 Continue" first; the probe, like a question, never waits for one.
TEST_F(ServerStatusTest, ALargeUncompressedBodyIsSentWithoutExpect) {
  const uint64_t h = Open();
  ASSERT_EQ(vtSetConfigInteger(h, VTDL_CONFIG_KEY_ENABLE_HTTP_BODY_COMPRESSION, 0), VTDL_OK);
  constexpr int32_t kSize = 2 * 1024 * 1024;
  ASSERT_EQ(vtSetConfigInteger(h, VTDL_CONFIG_KEY_CHECK_SERVER_BODY_SIZE, kSize), VTDL_OK);
  EXPECT_EQ(Check(h).rc, VTDL_OK);
  const RecordedRequest r = OnlyRequest();
  EXPECT_FALSE(r.compressed);
  EXPECT_EQ(r.body, std::string(kSize, '\0'));
  EXPECT_FALSE(r.header("Expect").has_value()) << r.header("Expect").value_or("");
}

TEST_F(ServerStatusTest, OriginHeaderOnlyForAnotherHost) {
  const std::string host = ServerHost();
  const struct {
    std::string origin;
    std::optional<std::string> header;
  } cases[] = {
      {"", std::nullopt},
      {host, std::nullopt},
      {"origin.example.test", "origin.example.test"},
      {host + "/", host + "/"},  // compared exactly
  };
  // One handle serves every row, so each new origin must take effect on the next probe and replace
  // the one before.
  const uint64_t h = Open();
  for (const auto& c : cases) {
    SCOPED_TRACE("OriginServerHost \"" + c.origin + "\"");
    // Without this, OnlyRequest would count the requests of earlier rows as well.
    ASSERT_TRUE(server_.ClearRequests());
    ASSERT_EQ(vtSetConfigString(h, VTDL_CONFIG_KEY_ORIGIN_SERVER_HOST, Wide(c.origin).c_str()),
              VTDL_OK);
    EXPECT_EQ(Check(h).rc, VTDL_OK);
    // Two optionals are compared, so nullopt matches only an absent header; one sent with an empty
    // value would fail.
    EXPECT_EQ(OnlyRequest().header("X-OZNF-Origin-Host"), c.header);
  }
}

TEST_F(ServerStatusTest, TimeOutWritesZeros) {
  // The answer is held back for 5000 ms against the 300 ms the probe allows, which leaves a wide
  // margin on a slow machine.
  ASSERT_TRUE(server_.AddRule(RefRule{.body = "slow", .delay_ms = 5000}));
  const Probe p = Check(Open(), 300);
  EXPECT_EQ(p.rc, VTDL_TIMEOUT);
  EXPECT_EQ(p.http, 0);
  EXPECT_EQ(p.seconds, 0.0);
}

TEST_F(ServerStatusTest, HttpErrorReportsStatusAndTime) {
  // Unlike the time-out and the refused connection, an answer did arrive here, so its status and
  // the elapsed time are reported although the result is an error.
  ASSERT_TRUE(server_.AddRule(RefRule{.status = 404, .body = "no such thing"}));
  const Probe p = Check(Open(VTDL_BEHAVIOR));
  EXPECT_EQ(p.rc, VTDL_SERVER_ERROR);
  EXPECT_EQ(p.http, 404);
  EXPECT_GT(p.seconds, 0.0);
}

TEST_F(ServerStatusTest, RefusedConnectionIsANetworkError) {
  const uint64_t h = Open();
  // Port 1 on loopback: nothing listens there.
  ASSERT_EQ(vtSetConfigString(h, VTDL_CONFIG_KEY_SERVER_HOST, L"127.0.0.1:1"), VTDL_OK);
  const Probe p = Check(h);
  EXPECT_EQ(p.rc, VTDL_NETWORK_ERROR);
  EXPECT_EQ(p.http, 0);
  EXPECT_EQ(p.seconds, 0.0);
}

TEST_F(ServerStatusTest, ConcurrentProbesOnOneHandle) {
  // Each probe composes, verifies and stores the user agent, and the first
  // ones make the DNS helper.
  const uint64_t h = Open();
  ASSERT_EQ(vtSetConfigInteger(h, VTDL_CONFIG_KEY_ENABLE_TRUE_DNS, 1), VTDL_OK);
  // The user agent is now put together from the parts set below. No server GUID is given, which
  // leaves the empty fourth field in the text expected at the end.
  ASSERT_EQ(vtSetConfigInteger(h, VTDL_CONFIG_KEY_ENABLE_USER_AGENT_EX, 1), VTDL_OK);
  ASSERT_EQ(vtSetConfigString(h, VTDL_CONFIG_KEY_PRODUCT_NAME, L"Prober"), VTDL_OK);
  ASSERT_EQ(vtSetConfigString(h, VTDL_CONFIG_KEY_PRODUCT_VERSION, L"3.1"), VTDL_OK);
  ASSERT_EQ(vtSetConfigString(h, VTDL_CONFIG_KEY_PRODUCT_BUILD_NUMBER, L"42"), VTDL_OK);
  ASSERT_EQ(
      vtSetConfigString(h, VTDL_CONFIG_KEY_CLIENT_GUID, L"0123abcd-4567-89ef-abcd-0123456789ab"),
      VTDL_OK);
  std::atomic<int> good{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i) {
    // The threads share h and good by reference, so both must outlive them; the join below sees to
    // that. Check keeps its results in a local Probe, and the count is atomic.
    threads.emplace_back([&] {
      for (int round = 0; round < 2; ++round) {
        const Probe p = Check(h);
        if (p.rc == VTDL_OK && p.http == 200) ++good;
      }
    });
  }
  for (auto& t : threads) t.join();
  // Four threads with two rounds each make 8 probes, and the server must have seen each of them as
  // a request of its own.
  EXPECT_EQ(good.load(), 8);
  const std::vector<RecordedRequest> seen = server_.requests();
  EXPECT_EQ(seen.size(), 8u);
  const std::string composed = "Prober;3.1;42;;0123abcd-4567-89ef-abcd-0123456789ab;vantorlib";
  for (const RecordedRequest& r : seen) {
    // rfind with position 0 is a prefix test, so the version after "vantorlib" is left out. A text
    // mixed up by two concurrent probes would not match.
    EXPECT_EQ(r.header("User-Agent").value_or("").rfind(composed, 0), 0u);
  }
}

TEST_F(ServerStatusTest, RefusedProbes) {
  // Creating a handle with this engine number succeeds; only the probe refuses it.
  const uint64_t unknown_engine = Open(3);
  EXPECT_EQ(Check(unknown_engine).rc, VTDL_INVALID_ENGINE_TYPE);
  const uint64_t query = Open(VTDL_FILE, VTDL_QUERY);
  EXPECT_EQ(Check(query).rc, VTDL_INVALID_PARAM);
  const uint64_t no_socket = Open(VTDL_FILE, VTDL_NO_SOCKET);
  EXPECT_EQ(Check(no_socket).rc, VTDL_INVALID_PARAM);
  const uint64_t probe = Open();
  int32_t http = 0;
  double seconds = 0;
  // The handle itself is valid, so the null output pointer is what causes the refusal; the next
  // call does the same for the other pointer.
  EXPECT_EQ(vtChkServerStatus(probe, 1000, nullptr, &seconds), VTDL_INVALID_PARAM);
  EXPECT_EQ(vtChkServerStatus(probe, 1000, &http, nullptr), VTDL_INVALID_PARAM);
  // All five calls were turned down before anything was sent.
  EXPECT_TRUE(server_.requests().empty());
}

}  // namespace
