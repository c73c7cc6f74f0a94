// CurlHelper against refserver: what goes on the wire, what comes back, and
// how transfers end (low speed, StopQuery, DNS retry, forced reconnect).
#include <chrono>
#include <future>
#include <iterator>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "dns/true_dns_helper.h"
#include "fixtures/ref_server.h"
#include "support/log_capture.h"
#include "transport/curl_helper.h"
#include "transport/request_composer.h"
#include "transport_test_util.h"

namespace corvane::vantor {
namespace {

using fixtures::RecordedRequest;
using fixtures::RefRule;
using fixtures::RefServer;
using support::LogCapture;
using transport_test::Ended;
using transport_test::kDone;
using transport_test::MakeConfig;

// A name whose 64-character label the system resolver refuses locally,
// without sending a DNS query anywhere.
const std::string kUnresolvableHost = std::string(64, 'a') + ".test";

// Answers every lookup with a fixed address (or a fixed failure) and records
// the hosts it was asked for.
class StaticResolver : public DnsResolver {
 public:
  explicit StaticResolver(std::wstring answer, KRDStatus status = KRD_OK)
      : answer_(std::move(answer)), status_(status) {}
  KRDStatus CheckCacheAndResolve(const std::wstring& host, int32_t family, int32_t preference,
                                 std::wstring* address, const StopCheck& should_stop) override {
    asked.push_back(host);
    had_stop_check.push_back(static_cast<bool>(should_stop));
    families.push_back(family * 10 + preference);
    if (status_ == KRD_OK) *address = answer_;
    return status_;
  }
  std::vector<std::wstring> asked;
  std::vector<int32_t> families;
  std::vector<bool> had_stop_check;

 private:
  std::wstring answer_;
  KRDStatus status_;
};

std::string RandomBody(size_t size, unsigned seed) {
  std::mt19937 rng(seed);
  std::string s(size, '\0');
  for (auto& c : s) c = static_cast<char>(rng() % 7 == 0 ? rng() : 'q');
  return s;
}

class CurlHelperTransferTest : public ::testing::Test {
 protected:
  void SetUp() override { VT_START_OR_SKIP(server_); }

  std::unique_ptr<CurlHelper> Client(const std::shared_ptr<VtConfigure>& config,
                                     std::shared_ptr<DnsResolver> dns = nullptr) {
    return std::make_unique<CurlHelper>(capture_.Log(), config, std::move(dns));
  }

  // `body` as a worker sends it: composed (compressed when the settings say
  // so), then handed to the client.
  TransferResult Post(CurlHelper& client, const std::string& path, const std::string& body,
                      const std::shared_ptr<VtConfigure>& config) {
    composer_.Apply(RequestSettings::Read(*config));
    const RequestComposer::WireBody wire =
        composer_.Body(body.data(), static_cast<int32_t>(body.size()), capture_.Log().get());
    return client.SendQuery(server_.url(path), wire.data, wire.size, CurlHelper::kMethodPost,
                            config, wire.header);
  }

  LogCapture capture_;
  RequestComposer composer_{RequestKind::kQuestion};
  RefServer server_;
};

TEST_F(CurlHelperTransferTest, CompressedBodyArrivesWithItsHeaderAndInflatesToTheInput) {
  auto config = MakeConfig();
  auto client = Client(config);
  ASSERT_TRUE(client->IsCompressionEnabled());
  client->SetUserAgent("P;1.0;123;;guid;vantorlib1.0.0;file");
  const std::string inputs[] = {RandomBody(5000, 1), RandomBody(70000, 2), std::string()};
  for (const std::string& body : inputs) {
    client->SetHeaders(transport_test::QuestionHeaders(*config));
    client->AppendHeader("X-OZNF-Origin-Host: origin.example");
    ASSERT_EQ(Post(*client, "/vnr/file/q", body, config), kDone) << client->GetErrorMessage();
  }
  auto requests = server_.WaitForRequests(3);
  ASSERT_EQ(requests.size(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    const RecordedRequest& r = requests[i];
    EXPECT_EQ(r.method, "POST");
    EXPECT_TRUE(r.compressed);
    EXPECT_TRUE(r.inflate_ok);
    EXPECT_EQ(r.body, inputs[i]);
    EXPECT_EQ(r.all_headers("X-OZ-Compression-Type").size(), 1u);
    EXPECT_FALSE(r.header("Expect").has_value());
    EXPECT_EQ(r.header("User-Agent").value_or(""), "P;1.0;123;;guid;vantorlib1.0.0;file");
    EXPECT_EQ(r.header("X-OZNF-Origin-Host").value_or(""), "origin.example");
    EXPECT_FALSE(r.header("Pragma").has_value());  // not verbose
    EXPECT_NE(r.header("Accept-Encoding").value_or("").find("gzip"), std::string::npos);
  }
  EXPECT_EQ(requests[2].body_size, 8u);  // the zlib stream of nothing
}

TEST_F(CurlHelperTransferTest, UncompressedBodyGoesOutUnchangedWithoutTheHeader) {
  auto config = MakeConfig();
  config->SetInteger(VTDL_CONFIG_KEY_ENABLE_HTTP_BODY_COMPRESSION, 0);
  auto client = Client(config);
  EXPECT_FALSE(client->IsCompressionEnabled());
  const std::string body = RandomBody(3000, 3);
  client->SetHeaders(transport_test::QuestionHeaders(*config));
  ASSERT_EQ(Post(*client, "/q", body, config), kDone);
  auto r = server_.WaitForRequests(1).at(0);
  EXPECT_FALSE(r.compressed);
  EXPECT_EQ(r.body, body);
  EXPECT_FALSE(r.header("X-OZ-Compression-Type").has_value());
  EXPECT_FALSE(r.header("Accept-Encoding").has_value());
}

// Without SetHeaders between queries (the server status check's way) the
// compression line is still sent once per compressed body, and never with
// a body that went out plain.
TEST_F(CurlHelperTransferTest, CompressionHeaderNeverPilesUpOrOutlivesItsBody) {
  auto config = MakeConfig();
  auto client = Client(config);
  client->AppendHeader("X-OZNF-Origin-Host: o");
  const std::string body = "abc";
  ASSERT_EQ(Post(*client, "/a", body, config), kDone);
  ASSERT_EQ(Post(*client, "/b", body, config), kDone);
  ASSERT_EQ(client->SendQuery(server_.url("/c"), nullptr, 0, CurlHelper::kMethodPost, config),
            kDone);
  auto requests = server_.WaitForRequests(3);
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0].all_headers("X-OZ-Compression-Type").size(), 1u);
  EXPECT_EQ(requests[1].all_headers("X-OZ-Compression-Type").size(), 1u);
  EXPECT_EQ(requests[2].all_headers("X-OZ-Compression-Type").size(), 0u);
  for (const auto& r : requests) EXPECT_EQ(r.all_headers("X-OZNF-Origin-Host").size(), 1u);
}

// A null body posts no data at all, and never the previous query's body.
TEST_F(CurlHelperTransferTest, NullBodyPostsNothing) {
  auto config = MakeConfig();
  config->SetInteger(VTDL_CONFIG_KEY_ENABLE_HTTP_BODY_COMPRESSION, 0);
  auto client = Client(config);
  client->SetHeaders(transport_test::QuestionHeaders(*config));
  {
    std::string first = RandomBody(2000, 4);
    ASSERT_EQ(Post(*client, "/first", first, config), kDone);
  }
  ASSERT_EQ(client->SendQuery(server_.url("/second"), nullptr, 0, CurlHelper::kMethodPost, config),
            kDone);
  const std::string empty;
  ASSERT_EQ(
      client->SendQuery(server_.url("/third"), empty.data(), 0, CurlHelper::kMethodPost, config),
      kDone);
  auto requests = server_.WaitForRequests(3);
  ASSERT_EQ(requests.size(), 3u);
  for (size_t i : {1u, 2u}) {
    EXPECT_EQ(requests[i].method, "POST");
    EXPECT_EQ(requests[i].body_size, 0u);
    EXPECT_EQ(requests[i].header("Content-Length").value_or("none"), "0");
  }
}

TEST_F(CurlHelperTransferTest, VerboseAddsPragmaAndLogsServiceHeaders) {
  auto config = MakeConfig();
  config->SetInteger(VTDL_CONFIG_KEY_ENABLE_CURL_VERBOSE, 1);
  ASSERT_TRUE(
      server_.AddRule(RefRule{.path = "/v", .headers = {"X-OZ-Served-By: node7", "Via-Other: z"}}));
  auto client = Client(config);
  EXPECT_TRUE(client->IsVerbose());
  client->SetHeaders(transport_test::QuestionHeaders(*config));
  ASSERT_EQ(Post(*client, "/v", "x", config), kDone);
  auto r = server_.WaitForRequests(1).at(0);
  EXPECT_EQ(r.header("Pragma").value_or(""),
            "akamai-x-cache-on, akamai-x-cache-remote-on, akamai-x-check-cacheable, "
            "akamai-x-get-cache-key");
  const std::string log = capture_.Text();
  EXPECT_NE(log.find("[X_HEADER] X-OZ-Served-By: node7\n"), std::string::npos);
  EXPECT_EQ(log.find("Via-Other"), std::string::npos);
  EXPECT_NE(log.find("[CURL_LOG] "), std::string::npos);
  EXPECT_NE(log.find("Query finished. Received body size: "), std::string::npos);
}

TEST_F(CurlHelperTransferTest, MaxAgeOfTheAnswer) {
  struct Case {
    std::string path;
    std::optional<long long> max_age;
    std::string cache_control;
    int64_t expected;
  } cases[] = {
      {"/m1", 3600, "", 3600},
      {"/m2", std::nullopt, "max-age=60, must-revalidate", 60},
      {"/m3", std::nullopt, "no-cache, max-age=60", 0},
      {"/m4", std::nullopt, "max-age=abc", 0},
      {"/m5", std::nullopt, "", 0},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(server_.AddRule(RefRule{.path = c.path,
                                        .body = "b" + c.path,
                                        .max_age = c.max_age,
                                        .cache_control = c.cache_control}));
  }
  auto config = MakeConfig();
  auto client = Client(config);
  for (const Case& c : cases) {
    client->SetHeaders(transport_test::QuestionHeaders(*config));
    ASSERT_EQ(Post(*client, c.path, "k", config), kDone);
    HttpResponseInfo info;
    std::vector<uint8_t> body = {'o', 'l', 'd'};
    client->GetResponseInfo(info, body);
    EXPECT_EQ(info.max_age, c.expected) << c.path;
    EXPECT_EQ(info.http_code, 200);
    EXPECT_EQ(std::string(body.begin(), body.end()), "b" + c.path);
    EXPECT_EQ(info.size_download, static_cast<double>(body.size()));
    EXPECT_GT(info.request_size, 0);
    EXPECT_GT(info.header_size, 0);
    EXPECT_GE(info.total_time, info.pretransfer_time);
  }
}

TEST_F(CurlHelperTransferTest, NonOkStatusIsAResultOfZero) {
  ASSERT_TRUE(server_.AddRule(RefRule{.path = "/missing", .status = 404, .body = "nope"}));
  auto config = MakeConfig();
  auto client = Client(config);
  ASSERT_EQ(Post(*client, "/missing", "k", config), kDone);
  HttpResponseInfo info;
  std::vector<uint8_t> body;
  client->GetResponseInfo(info, body);
  EXPECT_EQ(info.http_code, 404);
  EXPECT_EQ(std::string(body.begin(), body.end()), "nope");
}

// Large answers leave the connection with their buffer; the answers after
// them, small or large, still arrive whole on the same connection.
TEST_F(CurlHelperTransferTest, AnswersOfEverySizeArriveWholeInTurn) {
  const std::vector<std::pair<std::string, std::string>> answers = {
      {"/small", RandomBody(100, 1)},
      {"/large", RandomBody(300 * 1024, 2)},
      {"/just-over", RandomBody(64 * 1024 + 1, 3)},
      {"/largest", RandomBody(1024 * 1024, 4)},
  };
  for (const auto& [path, text] : answers) {
    ASSERT_TRUE(server_.AddRule(RefRule{.path = path, .body = text}));
  }
  auto config = MakeConfig();
  auto client = Client(config);
  const size_t order[] = {0, 1, 0, 2, 3, 0};
  for (size_t i : order) {
    const auto& [path, text] = answers[i];
    client->SetHeaders(transport_test::QuestionHeaders(*config));
    ASSERT_EQ(Post(*client, path, "k", config), kDone) << path;
    HttpResponseInfo info;
    std::vector<uint8_t> body = {'o', 'l', 'd'};
    client->GetResponseInfo(info, body);
    EXPECT_EQ(std::string(body.begin(), body.end()), text) << path;
  }
  auto requests = server_.WaitForRequests(std::size(order));
  ASSERT_EQ(requests.size(), std::size(order));
  for (const auto& r : requests) EXPECT_EQ(r.conn, requests[0].conn);
}

TEST_F(CurlHelperTransferTest, OneConnectionServesManyQueries) {
  auto config = MakeConfig();
  auto client = Client(config);
  for (int i = 0; i < 5; ++i) {
    client->SetHeaders(transport_test::QuestionHeaders(*config));
    ASSERT_EQ(Post(*client, "/k", "body", config), kDone);
    HttpResponseInfo info;
    std::vector<uint8_t> body;
    client->GetResponseInfo(info, body);
    EXPECT_EQ(info.connects, i == 0 ? 1 : 0) << i;
  }
  auto requests = server_.WaitForRequests(5);
  ASSERT_EQ(requests.size(), 5u);
  for (const auto& r : requests) EXPECT_EQ(r.conn, requests[0].conn);
}

TEST_F(CurlHelperTransferTest, KeepAliveOffOpensAConnectionPerQuery) {
  auto config = MakeConfig();
  config->SetInteger(VTDL_CONFIG_KEY_ENABLE_HTTP_KEEP_ALIVE, 0);
  auto client = Client(config);
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(Post(*client, "/k", "body", config), kDone);
    HttpResponseInfo info;
    std::vector<uint8_t> body;
    client->GetResponseInfo(info, body);
    EXPECT_EQ(info.connects, 1) << i;
  }
}

TEST_F(CurlHelperTransferTest, IdleClientReconnectsAndKeepsItsUserAgent) {
  auto config = MakeConfig();
  config->SetInteger(VTDL_CONFIG_KEY_FORCE_RECONNECT_PERIOD, 1);
  auto client = Client(config);
  client->SetUserAgent("ua-before-reconnect");
  EXPECT_FALSE(client->CheckForceReconnect(config));  // just created
  ASSERT_EQ(Post(*client, "/r", "x", config), kDone);
  EXPECT_FALSE(client->CheckForceReconnect(config));
  ASSERT_EQ(Post(*client, "/r", "x", config), kDone);
  std::this_thread::sleep_for(std::chrono::milliseconds(2100));
  EXPECT_TRUE(client->CheckForceReconnect(config));
  ASSERT_EQ(Post(*client, "/r", "x", config), kDone);
  HttpResponseInfo info;
  std::vector<uint8_t> body;
  client->GetResponseInfo(info, body);
  EXPECT_EQ(info.connects, 1);
  auto requests = server_.WaitForRequests(3);
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0].conn, requests[1].conn);
  EXPECT_NE(requests[1].conn, requests[2].conn);
  EXPECT_EQ(requests[2].header("User-Agent").value_or(""), "ua-before-reconnect");
  EXPECT_TRUE(capture_.Has("Reset CURL connection due to idle time "));
}

TEST_F(CurlHelperTransferTest, PeriodZeroNeverReconnects) {
  auto config = MakeConfig();
  auto client = Client(config);
  ASSERT_EQ(Post(*client, "/r", "x", config), kDone);
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  EXPECT_FALSE(client->CheckForceReconnect(config));
}

TEST_F(CurlHelperTransferTest, LowSpeedAbortAgainstATricklingAnswer) {
  ASSERT_TRUE(server_.AddRule(RefRule{
      .path = "/slow", .body = std::string(200, 's'), .trickle_bytes = 1, .trickle_ms = 400}));
  auto config = MakeConfig();
  config->SetInteger(VTDL_CONFIG_KEY_LOW_SPEED_LIMIT, 1000);
  config->SetInteger(VTDL_CONFIG_KEY_LOW_SPEED_TIMEOUT, 1);
  auto client = Client(config);
  EXPECT_EQ(Post(*client, "/slow", "x", config), Ended(CURLE_OPERATION_TIMEDOUT));
  EXPECT_EQ(client->GetErrorMessage(), curl_easy_strerror(CURLE_OPERATION_TIMEDOUT));
  EXPECT_TRUE(capture_.Has("Query failed. curl error code: 28 error msg: "));
}

TEST_F(CurlHelperTransferTest, QueryTimeoutAndItsPerCallReplacement) {
  ASSERT_TRUE(server_.AddRule(RefRule{.path = "/delay", .delay_ms = 2500}));
  auto config = MakeConfig();
  config->SetInteger(VTDL_CONFIG_KEY_QUERY_TIMEOUT, 1);
  {
    auto client = Client(config);
    client->SetQeuryTimeout(0);  // keeps the configured second
    EXPECT_EQ(Post(*client, "/delay", "x", config), Ended(CURLE_OPERATION_TIMEDOUT));
  }
  EXPECT_TRUE(capture_.Has("QueryTimeout\t=\t0ms"));
  config->SetInteger(VTDL_CONFIG_KEY_QUERY_TIMEOUT, 30);
  auto client = Client(config);
  client->SetQeuryTimeout(300);
  EXPECT_EQ(Post(*client, "/delay", "x", config), Ended(CURLE_OPERATION_TIMEDOUT));
}

TEST_F(CurlHelperTransferTest, StopQueryEndsADelayedAnswerAtOnce) {
  ASSERT_TRUE(server_.AddRule(RefRule{.path = "/hang", .delay_ms = 20000}));
  auto config = MakeConfig();
  auto client = Client(config);
  auto pending =
      std::async(std::launch::async, [&] { return Post(*client, "/hang", "x", config); });
  ASSERT_EQ(server_.WaitForRequests(1).size(), 1u);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  const auto stopped_at = std::chrono::steady_clock::now();
  client->StopQuery();
  ASSERT_EQ(pending.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  const auto took = std::chrono::steady_clock::now() - stopped_at;
  EXPECT_EQ(pending.get(), Ended(CURLE_GOT_NOTHING));
  EXPECT_LT(took, std::chrono::seconds(5));  // far from the answer's 20 s
  // The flag stays: a later transfer that could succeed still reports 52.
  EXPECT_EQ(Post(*client, "/fine", "x", config), Ended(CURLE_GOT_NOTHING));
}

TEST_F(CurlHelperTransferTest, UnparsableUrlIsStillSent) {
  auto config = MakeConfig();
  auto client = Client(config);
  const std::string url = server_.host() + ":" + std::to_string(server_.port()) + "/noscheme";
  ASSERT_EQ(client->SendQuery(url, "x", 1, CurlHelper::kMethodPost, config), kDone);
  EXPECT_TRUE(capture_.Has("Parse url " + url + " failed! rc=1[0x1](KRD_FAIL)"));
  EXPECT_TRUE(client->TargetHost().empty());
  EXPECT_EQ(server_.WaitForRequests(1).size(), 1u);
}

TEST_F(CurlHelperTransferTest, ResolveFailureRetriesWithTheOwnResolversAddress) {
  auto config = MakeConfig();
  auto dns = std::make_shared<StaticResolver>(L"127.0.0.1");
  auto client = Client(config, dns);
  const std::string url =
      "http://" + kUnresolvableHost + ":" + std::to_string(server_.port()) + "/dns";
  ASSERT_EQ(client->SendQuery(url, "x", 1, CurlHelper::kMethodPost, config), kDone);
  ASSERT_EQ(dns->asked.size(), 1u);
  EXPECT_EQ(dns->asked[0], Utf8ToWide(kUnresolvableHost));
  EXPECT_EQ(dns->families[0], 0);
  EXPECT_TRUE(dns->had_stop_check[0]);
  EXPECT_EQ(client->TargetPort(), server_.port());
  auto r = server_.WaitForRequests(1).at(0);
  EXPECT_EQ(r.path, "/dns");
  EXPECT_TRUE(capture_.Has("Set CURL DNS Cache with " + kUnresolvableHost + ":" +
                           std::to_string(server_.port()) + ":127.0.0.1"));
}

// A transfer still running at its sender's deadline is pending (it has no
// code of its own yet), and a resolve failure met before the deadline is
// parked the same way, its retry left to the resume. ResumeQuery, on another
// thread, finishes either; with nothing pending it fails.
TEST_F(CurlHelperTransferTest, TransferPastItsDeadlineIsPendingUntilResumed) {
  ASSERT_TRUE(server_.AddRule(RefRule{.path = "/late", .body = "late answer", .delay_ms = 300}));
  auto config = MakeConfig();
  auto dns = std::make_shared<StaticResolver>(L"127.0.0.1");
  auto client = Client(config, dns);
  const std::string unresolvable =
      "http://" + kUnresolvableHost + ":" + std::to_string(server_.port()) + "/late";
  for (const std::string& url : {server_.url("/late"), unresolvable}) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(100);
    EXPECT_EQ(client->SendQueryUntil(url, "x", 1, CurlHelper::kMethodPost, config, deadline),
              TransferResult::Pending())
        << url;
    auto resumed = std::async(std::launch::async, [&] { return client->ResumeQuery(config); });
    EXPECT_EQ(resumed.get(), kDone) << url << ": " << client->GetErrorMessage();
    HttpResponseInfo info;
    std::vector<uint8_t> body;
    client->GetResponseInfo(info, body);
    EXPECT_EQ(info.http_code, 200) << url;
    EXPECT_EQ(std::string(body.begin(), body.end()), "late answer") << url;
  }
  EXPECT_EQ(dns->asked.size(), 1u);
  EXPECT_EQ(client->ResumeQuery(config), Ended(CURLE_FAILED_INIT));
}

// The library's own resolver cache behind the adapter: an address it holds
// is pinned for the second attempt, without any DNS traffic.
TEST_F(CurlHelperTransferTest, ResolveFailureRetriesThroughTheDnsResultCache) {
  auto helper = std::make_shared<TrueDnsHelper>(capture_.Log(), nullptr);
  helper->SetPurgeInterval(3600);
  helper->InsertCache(Utf8ToWide(kUnresolvableHost), L"127.0.0.1");
  auto config = MakeConfig();
  auto client = Client(config, MakeDnsResolver(helper));
  const std::string url =
      "http://" + kUnresolvableHost + ":" + std::to_string(server_.port()) + "/cached";
  ASSERT_EQ(client->SendQuery(url, "x", 1, CurlHelper::kMethodPost, config), kDone);
  EXPECT_EQ(server_.WaitForRequests(1).at(0).path, "/cached");
  EXPECT_EQ(MakeDnsResolver(std::shared_ptr<TrueDnsHelper>()), nullptr);
}

TEST_F(CurlHelperTransferTest, ResolveFailureWithoutAUsefulResolverIsReturned) {
  auto config = MakeConfig();
  const std::string url =
      "http://" + kUnresolvableHost + ":" + std::to_string(server_.port()) + "/dns";
  {
    auto client = Client(config);
    EXPECT_EQ(client->SendQuery(url, "x", 1, CurlHelper::kMethodPost, config),
              Ended(CURLE_COULDNT_RESOLVE_HOST));
  }
  auto failing = std::make_shared<StaticResolver>(L"", KRD_RESOLVE_FAIL);
  auto client = Client(config, failing);
  EXPECT_EQ(client->SendQuery(url, "x", 1, CurlHelper::kMethodPost, config),
            Ended(CURLE_COULDNT_RESOLVE_HOST));
  EXPECT_EQ(failing->asked.size(), 1u);
  EXPECT_FALSE(capture_.Has("CURL Perform again"));
  EXPECT_TRUE(server_.requests().empty());
}

// A worker re-applies the proxy settings after a refresh of its configuration.
TEST_F(CurlHelperTransferTest, ProxySettingsFollowARefresh) {
  auto config = MakeConfig();
  auto client = Client(config);
  ASSERT_EQ(client->SendQuery(server_.url("/direct"), "x", 1, CurlHelper::kMethodPost, config),
            kDone);
  config->SetInteger(VTDL_CONFIG_KEY_USE_PROXY, 1);
  config->SetString(VTDL_CONFIG_KEY_PROXY, L"127.0.0.1");
  config->SetInteger(VTDL_CONFIG_KEY_PROXY_PORT, server_.port());
  client->SetProxyOpt(config);
  client->SetSSLOpt(config);
  EXPECT_TRUE(client->IsProxyInUse());
  ASSERT_EQ(
      client->SendQuery("http://service.invalid/proxied", "x", 1, CurlHelper::kMethodPost, config),
      kDone);
  config->SetInteger(VTDL_CONFIG_KEY_USE_PROXY, 0);
  client->SetProxyOpt(config);
  EXPECT_FALSE(client->IsProxyInUse());
  ASSERT_EQ(
      client->SendQuery(server_.url("/direct-again"), "x", 1, CurlHelper::kMethodPost, config),
      kDone);
  auto requests = server_.WaitForRequests(3);
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0].target, "/direct");
  EXPECT_EQ(requests[1].target, "http://service.invalid/proxied");
  EXPECT_EQ(requests[2].target, "/direct-again");
  EXPECT_TRUE(capture_.Has("UseProxy\t=\t1\nProxy\t=\t127.0.0.1\nProxyPort\t=\t" +
                           std::to_string(server_.port()) +
                           "\nhasProxyAuth\t=\t11\nProxyUsername\t=\t"));
}

TEST_F(CurlHelperTransferTest, ProxyResolveFailureRetriesWithTheProxyHost) {
  auto config = MakeConfig();
  config->SetInteger(VTDL_CONFIG_KEY_USE_PROXY, 1);
  config->SetString(VTDL_CONFIG_KEY_PROXY, Utf8ToWide(kUnresolvableHost));
  config->SetInteger(VTDL_CONFIG_KEY_PROXY_PORT, server_.port());
  auto dns = std::make_shared<StaticResolver>(L"127.0.0.1");
  auto client = Client(config, dns);
  EXPECT_TRUE(client->IsProxyInUse());
  ASSERT_EQ(
      client->SendQuery("http://service.invalid/vnr/p", "x", 1, CurlHelper::kMethodPost, config),
      kDone);
  ASSERT_EQ(dns->asked.size(), 1u);
  EXPECT_EQ(dns->asked[0], Utf8ToWide(kUnresolvableHost));
  auto r = server_.WaitForRequests(1).at(0);
  EXPECT_EQ(r.target, "http://service.invalid/vnr/p");  // absolute form: sent to the proxy
}

}  // namespace
}  // namespace corvane::vantor
