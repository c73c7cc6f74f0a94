// CurlHelper against a hostile service or a careless setting: answers past
// the size limit, redirects away from HTTPS or in a loop (direct and through
// a proxy), no CA bundle, texts with line breaks bound for the request, and
// credentials in URLs bound for the log.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fixtures/ref_server.h"
#include "platform/code_page.h"
#include "support/log_capture.h"
#include "transport/curl_helper.h"
#include "transport_test_util.h"

namespace corvane::vantor {
namespace {

using fixtures::RecordedRequest;
using fixtures::RefRule;
using fixtures::RefServer;
using fixtures::RefServerOptions;
using support::LogCapture;
using transport_test::Ended;
using transport_test::kDone;
using transport_test::MakeConfig;

// True when one line of `log` has the level `level` and contains `needle`.
bool HasLine(const std::string& log, const std::string& level, const std::string& needle) {
  for (size_t pos = 0; pos < log.size();) {
    size_t end = log.find('\n', pos);
    if (end == std::string::npos) end = log.size();
    const std::string_view line(log.data() + pos, end - pos);
    if (line.find(level + "] ") != std::string_view::npos &&
        line.find(needle) != std::string_view::npos) {
      return true;
    }
    pos = end + 1;
  }
  return false;
}

class CurlHelperHardeningTest : public ::testing::Test {
 protected:
  void SetUp() override { VT_START_OR_SKIP(server_); }

  std::shared_ptr<VtConfigure> Config(bool with_ca = true) {
    auto config = MakeConfig(capture_.Log());
    if (with_ca) config->SetString(VTDL_CONFIG_KEY_CA_INFO_PATH, Utf8ToWide(server_.ca_file()));
    return config;
  }

  TransferResult Post(CurlHelper& client, const std::string& url,
                      const std::shared_ptr<VtConfigure>& config) {
    return client.SendQuery(url, "question", 8, CurlHelper::kMethodPost, config);
  }

  std::vector<RecordedRequest> RequestsOn(const std::string& path) {
    std::vector<RecordedRequest> out;
    for (RecordedRequest& r : server_.requests()) {
      if (r.path.rfind(path, 0) == 0) out.push_back(std::move(r));
    }
    return out;
  }

  LogCapture capture_;
  RefServer server_{RefServerOptions{.tls = true, .plain_port = true}};
};

TEST_F(CurlHelperHardeningTest, AnswerPastTheLimitIsAbortedAndTheClientStaysUsable) {
  ASSERT_TRUE(server_.AddRule(RefRule{.path = "/big", .stream_size = kMaxAnswerBodySize + 1}));
  auto config = Config();
  CurlHelper client(capture_.Log(), config, nullptr);
  EXPECT_EQ(Post(client, server_.url("/big"), config), Ended(CURLE_WRITE_ERROR));
  EXPECT_TRUE(HasLine(capture_.Text(), "WARN",
                      "detail: the answer body passed the limit of " +
                          std::to_string(kMaxAnswerBodySize) + " bytes"));
  ASSERT_EQ(Post(client, server_.url("/small"), config), kDone);
  HttpResponseInfo info;
  std::vector<uint8_t> body;
  client.GetResponseInfo(info, body);
  EXPECT_EQ(std::string(body.begin(), body.end()), "refserver answer");
}

// Redirects go on only to HTTPS (a plain-HTTP URL also to its own scheme),
// at most five times, on direct and proxied transfers alike.
TEST_F(CurlHelperHardeningTest, RedirectTable) {
  struct Case {
    const char* name;
    bool via_proxy;
    bool plain_url;        // the question goes to the plain port
    std::string location;  // "self": a loop
    CURLcode rc;
    size_t requests;  // requests for the question's path
  };
  const Case cases[] = {
      {"https to http", false, false, server_.plain_url("/landed"), CURLE_UNSUPPORTED_PROTOCOL, 1},
      {"https to http through a proxy", true, false, server_.plain_url("/landed"),
       CURLE_UNSUPPORTED_PROTOCOL, 1},
      {"https to https", false, false, server_.url("/landed"), CURLE_OK, 1},
      {"http to https", false, true, server_.url("/landed"), CURLE_OK, 1},
      {"http to http", false, true, server_.plain_url("/landed"), CURLE_OK, 1},
      {"https loop", false, false, "self", CURLE_TOO_MANY_REDIRECTS, 6},
      {"https loop through a proxy", true, false, "self", CURLE_TOO_MANY_REDIRECTS, 6},
  };
  int n = 0;
  for (const Case& c : cases) {
    const std::string path = "/question" + std::to_string(++n);
    ASSERT_TRUE(server_.AddRule(RefRule{.path = path, .redirect = c.location}));
    auto config = Config();
    if (c.via_proxy) {
      config->SetInteger(VTDL_CONFIG_KEY_USE_PROXY, 1);
      config->SetString(VTDL_CONFIG_KEY_PROXY, L"127.0.0.1");
      config->SetInteger(VTDL_CONFIG_KEY_PROXY_PORT, server_.plain_port());
    }
    ASSERT_TRUE(server_.ClearRequests());
    CurlHelper client(capture_.Log(), config, nullptr);
    const std::string url = c.plain_url ? server_.plain_url(path) : server_.url(path);
    EXPECT_EQ(Post(client, url, config), Ended(c.rc)) << c.name;
    EXPECT_EQ(RequestsOn(path).size(), c.requests) << c.name;
    if (!c.plain_url) {
      // A question to the HTTPS service never reaches a plain port (bar the proxy's CONNECT).
      for (const RecordedRequest& r : server_.requests()) {
        if (r.listener == "plain") {
          EXPECT_EQ(r.method, "CONNECT") << c.name << ": " << r.target;
        }
      }
    }
  }
}

// With no bundle the system's trust store is used (and said so); a failure
// names libcurl's own reason at WARN.
TEST_F(CurlHelperHardeningTest, NoBundleMeansTheSystemStoreAndTheReasonIsLogged) {
  auto config = Config(false);
  CurlHelper client(capture_.Log(), config, nullptr);
  EXPECT_EQ(Post(client, server_.url("/q"), config), Ended(CURLE_PEER_FAILED_VERIFICATION));
  const std::string log = capture_.Text();
  EXPECT_TRUE(
      HasLine(log, "INFO", "No CA bundle configured or found; using the system trust store"))
      << log;
  EXPECT_TRUE(HasLine(log, "WARN", "unable to get local issuer certificate")) << log;
  // The bundle set, then taken away again on a refresh.
  config->SetString(VTDL_CONFIG_KEY_CA_INFO_PATH, Utf8ToWide(server_.ca_file()));
  client.SetSSLOpt(config);
  EXPECT_EQ(Post(client, server_.url("/q"), config), kDone);
  config->SetString(VTDL_CONFIG_KEY_CA_INFO_PATH, L"");
  client.SetSSLOpt(config);
  EXPECT_EQ(Post(client, server_.url("/q"), config), Ended(CURLE_PEER_FAILED_VERIFICATION));
}

// A text with CR, LF or NUL never becomes a header line of its own.
TEST_F(CurlHelperHardeningTest, TextsWithLineBreaksNeverReachTheRequest) {
  struct Case {
    const char* name;
    std::string user_agent;
    std::string header;
    bool user_agent_sent;
    bool header_sent;
  };
  const Case cases[] = {
      {"clean", "agent/1.0", "X-OZNF-Origin-Host: origin", true, true},
      {"CR LF in the user agent", "agent/1.0\r\nX-Injected: 1", "X-OZNF-Origin-Host: origin", false,
       true},
      {"LF in a header", "agent/1.0", "X-OZNF-Origin-Host: origin\nX-Injected: 1", true, false},
      {"CR in a header", "agent/1.0", "X-OZNF-Origin-Host: origin\rX-Injected: 1", true, false},
      {"NUL in a header", "agent/1.0", std::string("X-OZNF-Origin-Host: origin\0X-Injected: 1", 41),
       true, false},
  };
  auto config = Config();
  int n = 0;
  for (const Case& c : cases) {
    CurlHelper client(capture_.Log(), config, nullptr);
    client.SetUserAgent(c.user_agent);
    client.SetHeaders(transport_test::QuestionHeaders(*config));
    client.AppendHeader(c.header);
    const std::string path = "/headers" + std::to_string(++n);
    ASSERT_EQ(Post(client, server_.url(path), config), kDone) << c.name;
    const std::vector<RecordedRequest> seen = RequestsOn(path);
    ASSERT_EQ(seen.size(), 1u) << c.name;
    EXPECT_EQ(seen[0].header("User-Agent").has_value(), c.user_agent_sent) << c.name;
    EXPECT_EQ(seen[0].header("X-OZNF-Origin-Host").has_value(), c.header_sent) << c.name;
    EXPECT_FALSE(seen[0].header("X-Injected").has_value()) << c.name;
  }
  CurlHelper client(capture_.Log(), config, nullptr);
  EXPECT_EQ(Post(client, server_.url("/url\r\nX-Injected: 1"), config), Ended(CURLE_URL_MALFORMAT));
  EXPECT_TRUE(RequestsOn("/url").empty());
  EXPECT_TRUE(HasLine(capture_.Text(), "ERROR", "refused"));
}

// "user:password@" in the proxy setting or the URL is masked in every line,
// verbose trace included; the DNS retry resolves the proxy URL's host name and
// dials its port.
TEST_F(CurlHelperHardeningTest, UserInformationInUrlsIsNeverLogged) {
  class FixedResolver : public DnsResolver {
   public:
    KRDStatus CheckCacheAndResolve(const std::wstring& host, int32_t, int32_t,
                                   std::wstring* address, const StopCheck&) override {
      asked.push_back(host);
      *address = L"127.0.0.1";
      return KRD_OK;
    }
    std::vector<std::wstring> asked;
  };
  const std::string unresolvable = std::string(64, 'p') + ".test";
  auto config = Config();
  config->SetInteger(VTDL_CONFIG_KEY_ENABLE_CURL_VERBOSE, 1);
  config->SetInteger(VTDL_CONFIG_KEY_USE_PROXY, 1);
  config->SetString(VTDL_CONFIG_KEY_PROXY, Utf8ToWide("http://alice:pr0xy-s3cret@" + unresolvable +
                                                      ":" + std::to_string(server_.plain_port())));
  config->SetInteger(VTDL_CONFIG_KEY_PROXY_PORT, 1);  // the URL's own port wins
  auto dns = std::make_shared<FixedResolver>();
  CurlHelper client(capture_.Log(), config, dns);
  client.SetHeaders(transport_test::QuestionHeaders(*config));
  EXPECT_EQ(Post(client, "http://bob:s3rv1ce-s3cret@service.invalid/vnr/p", config), kDone);
  ASSERT_EQ(dns->asked.size(), 1u);
  EXPECT_EQ(dns->asked[0], Utf8ToWide(unresolvable));
  EXPECT_EQ(RequestsOn("/vnr/p").size(), 1u);
  const std::string log = capture_.Text();
  EXPECT_EQ(log.find("pr0xy-s3cret"), std::string::npos) << log;
  EXPECT_EQ(log.find("alice:"), std::string::npos) << log;
  EXPECT_EQ(log.find("s3rv1ce-s3cret"), std::string::npos) << log;
  EXPECT_EQ(log.find("bob:"), std::string::npos) << log;
  EXPECT_NE(log.find("Proxy\t=\thttp://****@" + unresolvable), std::string::npos) << log;
  EXPECT_NE(log.find("Perform query to http://****@service.invalid/vnr/p"), std::string::npos)
      << log;
}

}  // namespace
}  // namespace corvane::vantor
