// CurlHelper through proxies: squid with real basic, digest and NTLM
// authentication, and refserver answering CONNECT as scripted.
#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fixtures/nginx_server.h"
#include "fixtures/ref_server.h"
#include "fixtures/squid_proxy.h"
#include "support/log_capture.h"
#include "support/scoped_state.h"
#include "transport/curl_helper.h"
#include "transport_test_util.h"

namespace corvane::vantor {
namespace {

using fixtures::NginxServer;
using fixtures::RefRule;
using fixtures::RefServer;
using fixtures::SquidOptions;
using fixtures::SquidProxy;
using support::LogCapture;
using transport_test::Ended;
using transport_test::kDone;
using transport_test::MakeConfig;

std::shared_ptr<VtConfigure> ProxyConfig(const std::string& host, uint16_t port,
                                         const std::string& user, const std::string& password,
                                         int32_t proxy_auth,
                                         const std::shared_ptr<CCNamedLog>& log = nullptr) {
  auto config = MakeConfig(log);
  config->SetInteger(VTDL_CONFIG_KEY_USE_PROXY, 1);
  config->SetString(VTDL_CONFIG_KEY_PROXY, Utf8ToWide(host));
  config->SetInteger(VTDL_CONFIG_KEY_PROXY_PORT, port);
  config->SetString(VTDL_CONFIG_KEY_PROXY_USERNAME, Utf8ToWide(user));
  config->SetString(VTDL_CONFIG_KEY_PROXY_PASSWORD, Utf8ToWide(password));
  config->SetInteger(VTDL_CONFIG_KEY_PROXY_AUTH, proxy_auth);
  return config;
}

int32_t ProxyAuthOf(const VtConfigure& config) {
  int32_t v = -1;
  config.GetInteger(VTDL_CONFIG_KEY_PROXY_AUTH, &v);
  return v;
}

size_t Count(const std::string& text, const std::string& needle) {
  size_t n = 0;
  for (size_t pos = text.find(needle); pos != std::string::npos; pos = text.find(needle, pos + 1))
    ++n;
  return n;
}

// ---------------------------------------------------------------- squid

struct SquidCase {
  const char* name;
  bool basic, digest, ntlm;
  int32_t initial_auth;
  bool right_password;
  CURLcode expected_result;
  int32_t expected_auth;  // ProxyAuth afterwards
};

// GoogleTest prints a case by its name, not by the bytes of the record.
void PrintTo(const SquidCase& c, std::ostream* os) { *os << c.name; }

class CurlHelperSquidTest
    : public transport_test::WithSharedNginx<::testing::TestWithParam<SquidCase>> {
 protected:
  // The configuration logs into the captured log too, so a test sees every line of a run.
  std::shared_ptr<VtConfigure> Config(const SquidProxy& squid, int32_t auth,
                                      const std::string& password) {
    auto config =
        ProxyConfig(squid.host(), squid.port(), squid.user(), password, auth, capture_.Log());
    config->SetString(VTDL_CONFIG_KEY_CA_INFO_PATH, Utf8ToWide(nginx_->ca_file()));
    return config;
  }

  NginxServer* nginx_ = &nginx();
  LogCapture capture_;
};

TEST_P(CurlHelperSquidTest, NegotiatesOneAnnouncedMethod) {
  const SquidCase& c = GetParam();
  SquidProxy squid(SquidOptions{.basic = c.basic, .digest = c.digest, .ntlm = c.ntlm});
  VT_START_OR_SKIP(squid);
  const std::string password = c.right_password ? squid.password() : "not-the-password";
  auto config = Config(squid, c.initial_auth, password);
  {
    CurlHelper client(capture_.Log(), config, nullptr);
    EXPECT_TRUE(client.IsProxyInUse());
    EXPECT_EQ(client.TargetHost(), L"127.0.0.1");
    EXPECT_EQ(client.TargetPort(), squid.port());
    client.SetHeaders(transport_test::QuestionHeaders(*config));
    const TransferResult rc =
        client.SendQuery(nginx_->https_url("/vnr/q"), "body", 4, CurlHelper::kMethodPost, config);
    EXPECT_EQ(rc, Ended(c.expected_result)) << client.GetErrorMessage();
    EXPECT_EQ(ProxyAuthOf(*config), c.expected_auth);
    int32_t connect_code = 0;
    client.GetConnectCode(connect_code);
    if (rc.done()) {
      HttpResponseInfo info;
      std::vector<uint8_t> body;
      client.GetResponseInfo(info, body);
      EXPECT_EQ(info.http_code, 200);
      EXPECT_EQ(std::string(body.begin(), body.end()), nginx_->body());
    } else {
      EXPECT_EQ(connect_code, 407);  // the proxy's refusal reaches the caller
    }
  }
  if (c.expected_result == CURLE_OK && c.expected_auth != c.initial_auth) {
    // A new client starts with the negotiated method and needs no negotiation.
    const size_t negotiations = Count(capture_.Text(), "Proxy authentication required");
    CurlHelper again(capture_.Log(), config, nullptr);
    again.SetHeaders(transport_test::QuestionHeaders(*config));
    EXPECT_EQ(again.SendQuery(nginx_->https_url("/vnr/q"), "b", 1, CurlHelper::kMethodPost, config),
              kDone);
    // NTLM's own handshake runs inside libcurl, but squid may refuse a login
    // while its NTLM helpers start under load; the client then negotiates
    // again and still succeeds, so only the other methods are counted.
    if (c.expected_auth != CURLAUTH_NTLM) {
      EXPECT_EQ(Count(capture_.Text(), "Proxy authentication required"), negotiations);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Methods, CurlHelperSquidTest,
    ::testing::Values(
        SquidCase{"BasicAlone", true, false, false, CURLAUTH_NTLM, true, CURLE_OK, CURLAUTH_BASIC},
        SquidCase{"DigestAlone", false, true, false, CURLAUTH_BASIC, true, CURLE_OK,
                  CURLAUTH_DIGEST},
        SquidCase{"NtlmAlone", false, false, true, CURLAUTH_BASIC, true, CURLE_OK, CURLAUTH_NTLM},
        SquidCase{"AllThreeDigestFirst", true, true, true, 0, true, CURLE_OK, CURLAUTH_DIGEST},
        SquidCase{"NtlmBeforeBasic", true, false, true, 0, true, CURLE_OK, CURLAUTH_NTLM},
        // libcurl settles an announced method by itself: no negotiation, mask kept.
        SquidCase{"LibcurlsOwnChoice", true, false, false, 11, true, CURLE_OK, 11},
        SquidCase{"WrongPassword", true, true, false, 11, false, CURLE_RECV_ERROR, 11}),
    [](const ::testing::TestParamInfo<SquidCase>& info) { return std::string(info.param.name); });

// A 407 to a plain HTTP request through the proxy is an ordinary answer.
TEST_F(CurlHelperSquidTest, PlainHttp407IsAnAnswer) {
  SquidProxy squid(SquidOptions{.basic = true});
  VT_START_OR_SKIP(squid);
  auto config = Config(squid, 11, "wrong");
  CurlHelper client(capture_.Log(), config, nullptr);
  ASSERT_EQ(client.SendQuery(nginx_->http_url("/q"), "x", 1, CurlHelper::kMethodPost, config),
            kDone);
  HttpResponseInfo info;
  std::vector<uint8_t> body;
  client.GetResponseInfo(info, body);
  EXPECT_EQ(info.http_code, 407);
  EXPECT_FALSE(capture_.Has("Proxy authentication required"));
}

// The proxy password never reaches the log, also not through libcurl's trace
// of a negotiating, verbose run.
TEST_F(CurlHelperSquidTest, PasswordNeverInTheLog) {
  SquidProxy squid(SquidOptions{.basic = true, .digest = true});
  VT_START_OR_SKIP(squid);
  for (int32_t auth : {0, static_cast<int>(CURLAUTH_BASIC), 11}) {
    auto config = Config(squid, auth, squid.password());
    config->SetInteger(VTDL_CONFIG_KEY_ENABLE_CURL_VERBOSE, 1);
    std::wstring listing;
    VT_LOG(capture_.Log(), VT_INFO, "{0}",
           config->ListProperties(listing));  // as the service does at start
    CurlHelper client(capture_.Log(), config, nullptr);
    client.SetHeaders(transport_test::QuestionHeaders(*config));
    EXPECT_EQ(client.SendQuery(nginx_->https_url("/q"), "x", 1, CurlHelper::kMethodPost, config),
              kDone);
    client.SendQuery(nginx_->http_url("/plain"), "x", 1, CurlHelper::kMethodPost, config);
  }
  {
    auto config = Config(squid, CURLAUTH_BASIC, squid.password() + "-wrong");
    config->SetInteger(VTDL_CONFIG_KEY_ENABLE_CURL_VERBOSE, 1);
    CurlHelper client(capture_.Log(), config, nullptr);
    EXPECT_NE(client.SendQuery(nginx_->https_url("/q"), "x", 1, CurlHelper::kMethodPost, config),
              kDone);
  }
  const std::string log = capture_.Text();
  ASSERT_NE(log.find("[CURL_LOG]"), std::string::npos);
  ASSERT_NE(log.find("ProxyUsername\t=\t" + squid.user()), std::string::npos);
  EXPECT_EQ(log.find(squid.password()), std::string::npos);
  EXPECT_EQ(log.find("dmFudG9yOnByb3h5LXBhc3M"), std::string::npos);  // base64 of user:password
}

// ---------------------------------------------------------- refserver

class CurlHelperProxyScriptTest : public ::testing::Test {
 protected:
  void SetUp() override { VT_START_OR_SKIP(proxy_); }

  std::shared_ptr<VtConfigure> Config(int32_t auth) {
    return ProxyConfig(proxy_.host(), proxy_.plain_port(), "user", "secret-pw", auth);
  }

  // The authentication schemes of the CONNECT requests, in order of first use.
  std::vector<std::string> SchemesTried() {
    std::vector<std::string> schemes;
    for (const auto& r : proxy_.requests()) {
      if (r.method != "CONNECT") continue;
      const std::string value = r.header("Proxy-Authorization").value_or("");
      const std::string scheme = value.substr(0, value.find(' '));
      if (!scheme.empty() && std::find(schemes.begin(), schemes.end(), scheme) == schemes.end()) {
        schemes.push_back(scheme);
      }
    }
    return schemes;
  }

  LogCapture capture_;
  // TLS on the main port (the service), plain on the other (the proxy).
  RefServer proxy_{fixtures::RefServerOptions{.tls = true, .plain_port = true}};
};

TEST_F(CurlHelperProxyScriptTest, TriesOnlyAnnouncedMethodsInTheFixedOrder) {
  const std::string digest = "Proxy-Authenticate: Digest realm=\"r\", nonce=\"n0\", qop=\"auth\"";
  const std::string ntlm = "Proxy-Authenticate: NTLM";
  const std::string basic = "Proxy-Authenticate: Basic realm=\"r\"";
  struct Case {
    std::vector<std::string> announced;
    std::vector<std::string> expected;
    long mask;
  } cases[] = {
      {{basic, ntlm, digest},
       {"Digest", "NTLM", "Basic"},
       CURLAUTH_BASIC | CURLAUTH_DIGEST | CURLAUTH_NTLM},
      {{basic, ntlm}, {"NTLM", "Basic"}, CURLAUTH_BASIC | CURLAUTH_NTLM},
      {{basic}, {"Basic"}, CURLAUTH_BASIC},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(proxy_.Reset());
    ASSERT_TRUE(
        proxy_.AddRule(RefRule{.method = "CONNECT", .status = 407, .headers = c.announced}));
    auto config = Config(0);
    CurlHelper client(capture_.Log(), config, nullptr);
    EXPECT_EQ(client.SendQuery("https://127.0.0.1:9/q", "x", 1, CurlHelper::kMethodPost, config),
              Ended(CURLE_RECV_ERROR));
    int32_t connect_code = 0;
    client.GetConnectCode(connect_code);
    EXPECT_EQ(connect_code, 407);
    EXPECT_EQ(SchemesTried(), c.expected);
    EXPECT_EQ(ProxyAuthOf(*config), 0);  // nothing was accepted
    EXPECT_TRUE(capture_.Has("Proxy authentication available: 0x" + std::to_string(c.mask)));
  }
  EXPECT_FALSE(capture_.Has("secret-pw"));
}

TEST_F(CurlHelperProxyScriptTest, FailureOtherThanRefusalEndsTheNegotiation) {
  ASSERT_TRUE(
      proxy_.AddRule(RefRule{.method = "CONNECT",
                             .times = 1,
                             .status = 407,
                             .headers = {"Proxy-Authenticate: Digest realm=\"r\", nonce=\"n1\"",
                                         "Proxy-Authenticate: Basic realm=\"r\""}}));
  // The digest attempt meets a proxy that does not answer in time.
  ASSERT_TRUE(proxy_.AddRule(
      RefRule{.method = "CONNECT", .times = 1, .delay_ms = 3000, .close = "before"}));
  auto config = Config(0);
  CurlHelper client(capture_.Log(), config, nullptr);
  client.SetQeuryTimeout(600);
  EXPECT_EQ(client.SendQuery("https://127.0.0.1:9/q", "x", 1, CurlHelper::kMethodPost, config),
            Ended(CURLE_OPERATION_TIMEDOUT));
  const auto requests = proxy_.requests();
  EXPECT_EQ(requests.size(), 2u);
  EXPECT_TRUE(capture_.Has("Try digest proxy authentication"));
  EXPECT_FALSE(capture_.Has("Try basic proxy authentication"));
  EXPECT_EQ(ProxyAuthOf(*config), 0);
}

TEST_F(CurlHelperProxyScriptTest, AcceptedMethodIsWrittenBack) {
  ASSERT_TRUE(proxy_.AddRule(RefRule{.method = "CONNECT",
                                     .times = 1,
                                     .status = 407,
                                     .headers = {"Proxy-Authenticate: Basic realm=\"r\""}}));
  // Later CONNECTs get refserver's own tunnel, here to its TLS port.
  auto config = Config(CURLAUTH_DIGEST);
  config->SetString(VTDL_CONFIG_KEY_CA_INFO_PATH, Utf8ToWide(proxy_.ca_file()));
  CurlHelper client(capture_.Log(), config, nullptr);
  ASSERT_EQ(client.SendQuery(proxy_.url("/through"), "x", 1, CurlHelper::kMethodPost, config),
            kDone);
  EXPECT_EQ(SchemesTried(), std::vector<std::string>{"Basic"});
  EXPECT_EQ(ProxyAuthOf(*config), static_cast<int32_t>(CURLAUTH_BASIC));
  EXPECT_TRUE(capture_.Has("basic proxy authentication OK"));
  bool served = false;
  for (const auto& r : proxy_.requests())
    served = served || (r.path == "/through" && r.listener == "tls");
  EXPECT_TRUE(served);
}

// The environment never changes where a request goes: NO_PROXY and no_proxy
// do not bypass the configured proxy, and a proxy named in the environment
// is not used when the settings say none.
TEST_F(CurlHelperProxyScriptTest, EnvironmentNeverRedirectsRequests) {
  const std::pair<const char*, const char*> bypasses[] = {
      {"NO_PROXY", "127.0.0.1"}, {"no_proxy", "*"}, {"NO_PROXY", "*"}};
  for (const auto& [name, value] : bypasses) {
    support::ScopedEnv env(name, value);
    ASSERT_TRUE(proxy_.ClearRequests());
    auto config = Config(CURLAUTH_BASIC);
    config->SetString(VTDL_CONFIG_KEY_CA_INFO_PATH, Utf8ToWide(proxy_.ca_file()));
    CurlHelper client(capture_.Log(), config, nullptr);
    EXPECT_EQ(client.SendQuery(proxy_.url("/env"), "x", 1, CurlHelper::kMethodPost, config), kDone)
        << name;
    size_t connects = 0;
    for (const auto& r : proxy_.requests()) connects += r.method == "CONNECT" ? 1 : 0;
    EXPECT_EQ(connects, 1u) << name << "=" << value << " bypassed the proxy";
  }

  const std::string proxy_url =
      "http://" + proxy_.host() + ":" + std::to_string(proxy_.plain_port());
  support::ScopedEnv https_proxy("https_proxy", proxy_url);
  support::ScopedEnv all_proxy("ALL_PROXY", proxy_url);
  ASSERT_TRUE(proxy_.ClearRequests());
  auto config = MakeConfig();
  config->SetString(VTDL_CONFIG_KEY_CA_INFO_PATH, Utf8ToWide(proxy_.ca_file()));
  CurlHelper client(capture_.Log(), config, nullptr);
  EXPECT_EQ(client.SendQuery(proxy_.url("/direct"), "x", 1, CurlHelper::kMethodPost, config),
            kDone);
  for (const auto& r : proxy_.requests()) EXPECT_NE(r.method, "CONNECT") << r.target;
}

}  // namespace
}  // namespace corvane::vantor
