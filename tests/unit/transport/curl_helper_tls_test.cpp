// CurlHelper's TLS settings against nginx: which certificates are accepted.
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fixtures/nginx_server.h"
#include "fixtures/ref_server.h"
#include "support/log_capture.h"
#include "support/planted_files.h"
#include "support/scoped_state.h"
#include "support/temp_folder.h"
#include "transport/curl_helper.h"
#include "transport_test_util.h"

namespace corvane::vantor {
namespace {

using fixtures::NginxServer;
using support::LogCapture;
using transport_test::Ended;
using transport_test::kDone;
using transport_test::MakeConfig;

// The real table with one key made unreadable, as a table without that key
// would behave.
class ConfigureWithoutKey : public VtConfigure {
 public:
  ConfigureWithoutKey(std::shared_ptr<CCNamedLog> log, int32_t missing)
      : VtConfigure(std::move(log)), missing_(missing) {}
  int32_t GetInteger(int32_t key, int32_t* out) const override {
    return key == missing_ ? int32_t{VTDL_NOT_FOUND} : VtConfigure::GetInteger(key, out);
  }
  int32_t GetString(int32_t key, std::wstring* out) const override {
    return key == missing_ ? int32_t{VTDL_NOT_FOUND} : VtConfigure::GetString(key, out);
  }

 private:
  int32_t missing_;
};

class CurlHelperTlsTest : public transport_test::WithSharedNginx<::testing::Test> {
 protected:
  TransferResult Query(const std::shared_ptr<VtConfigure>& config, const std::string& url) {
    CurlHelper client(capture_.Log(), config, nullptr);
    client.SetHeaders(transport_test::QuestionHeaders(*config));
    return client.SendQuery(url, "probe", 5, CurlHelper::kMethodPost, config);
  }

  std::shared_ptr<VtConfigure> Config(const std::string& ca, const std::string& crl = {},
                                      int verify = 1) {
    auto config = MakeConfig();
    config->SetInteger(VTDL_CONFIG_KEY_VERIFY_PEER, verify);
    config->SetString(VTDL_CONFIG_KEY_CA_INFO_PATH, Utf8ToWide(ca));
    config->SetString(VTDL_CONFIG_KEY_CRL_FILE_PATH, Utf8ToWide(crl));
    return config;
  }

  NginxServer* server_ = &nginx();
  LogCapture capture_;
};

TEST_F(CurlHelperTlsTest, VerificationTable) {
  struct Case {
    const char* name;
    std::string ca;
    std::string crl;
    int verify;
    std::string url;
    CURLcode expected;
  };
  const Case cases[] = {
      {"CA file", server_->ca_file(), "", 1, server_->https_url("/q"), CURLE_OK},
      {"CA folder with the bundle", server_->ca_dir(), "", 1, server_->https_url("/q"), CURLE_OK},
      {"unrelated CA", server_->unrelated_ca_file(), "", 1, server_->https_url("/q"),
       CURLE_PEER_FAILED_VERIFICATION},
      {"missing CA path", server_->ca_dir() + "/no-such-bundle.crt", "", 1,
       server_->https_url("/q"), CURLE_SSL_CACERT_BADFILE},
      {"revoked without CRL", server_->ca_file(), "", 1, server_->revoked_url("/q"), CURLE_OK},
      {"revoked with CRL", server_->ca_file(), server_->crl_file(), 1, server_->revoked_url("/q"),
       CURLE_PEER_FAILED_VERIFICATION},
      {"good certificate with CRL", server_->ca_file(), server_->crl_file(), 1,
       server_->https_url("/q"), CURLE_OK},
      {"other host name", server_->ca_file(), "", 1, server_->wrong_name_url("/q"),
       CURLE_PEER_FAILED_VERIFICATION},
      {"verification off", server_->unrelated_ca_file(), "", 0, server_->wrong_name_url("/q"),
       CURLE_OK},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Query(Config(c.ca, c.crl, c.verify), c.url), Ended(c.expected)) << c.name;
  }
}

TEST_F(CurlHelperTlsTest, AnswerBodyAndMaxAgeOverTls) {
  auto config = Config(server_->ca_file());
  CurlHelper client(capture_.Log(), config, nullptr);
  client.SetHeaders(transport_test::QuestionHeaders(*config));
  ASSERT_EQ(
      client.SendQuery(server_->https_url("/vnr/file/x"), "k", 1, CurlHelper::kMethodPost, config),
      kDone);
  HttpResponseInfo info;
  std::vector<uint8_t> body;
  client.GetResponseInfo(info, body);
  EXPECT_EQ(info.http_code, 200);
  EXPECT_EQ(info.max_age, 60);
  EXPECT_EQ(std::string(body.begin(), body.end()), server_->body());
  EXPECT_TRUE(capture_.Has("Connect to 127.0.0.1"));
}

// An unreadable verify switch must not switch the check off.
TEST_F(CurlHelperTlsTest, UnreadableVerifySwitchStillVerifies) {
  auto config = std::make_shared<ConfigureWithoutKey>(
      std::make_shared<CCNamedLog>(nullptr, L"FILE"), VTDL_CONFIG_KEY_VERIFY_PEER);
  config->SetInteger(VTDL_CONFIG_KEY_ENABLE_CURL_VERBOSE, 0);
  config->SetString(VTDL_CONFIG_KEY_CA_INFO_PATH, Utf8ToWide(server_->unrelated_ca_file()));
  EXPECT_EQ(Query(config, server_->https_url("/q")), Ended(CURLE_PEER_FAILED_VERIFICATION));
  EXPECT_TRUE(capture_.Has("Get VTDL_CONFIG_KEY_VERIFY_PEER property error, rc="));
  config->SetString(VTDL_CONFIG_KEY_CA_INFO_PATH, Utf8ToWide(server_->ca_file()));
  EXPECT_EQ(Query(config, server_->https_url("/q")), kDone);
}

TEST_F(CurlHelperTlsTest, CipherListIsApplied) {
  auto config = Config(server_->ca_file());
  config->SetInteger(VTDL_CONFIG_KEY_SSL_VERSION, 6);
  config->SetString(VTDL_CONFIG_KEY_SSL_CIPHERS, L"NO-SUCH-CIPHER");
  EXPECT_NE(Query(config, server_->https_url("/q")), kDone);
  config->SetString(VTDL_CONFIG_KEY_SSL_CIPHERS, L"");
  EXPECT_EQ(Query(config, server_->https_url("/q")), kDone);
  EXPECT_TRUE(capture_.Has("VerifyPeer\t=\t1\nCAInfoPath\t=\t" + server_->ca_file() +
                           "\nCRLFilePath\t=\t\nCipherList\t=\tNO-SUCH-CIPHER"));
}

// A configuration that cannot be read at all leaves the presets: verification
// on, against "curl-ca-bundle.crt" in the current folder (absent here).
TEST_F(CurlHelperTlsTest, WithoutConfigurationVerificationStaysOn) {
  CurlHelper client(capture_.Log(), nullptr, nullptr);
  EXPECT_FALSE(client.IsCompressionEnabled());
  EXPECT_FALSE(client.IsVerbose());
  const TransferResult rc =
      client.SendQuery(server_->https_url("/q"), "x", 1, CurlHelper::kMethodPost, nullptr);
  EXPECT_TRUE(rc == Ended(CURLE_SSL_CACERT_BADFILE) || rc == Ended(CURLE_PEER_FAILED_VERIFICATION))
      << rc;
}

// The CA bundle and the CRL reach libcurl as the bytes read, once per
// configuration, from the checked descriptor: a bundle swapped for a link to
// another CA after the first connection changes nothing for the handle's
// later connections, and a handle that meets the link first refuses it.
TEST_F(CurlHelperTlsTest, TrustFilesAreReadOnceFromTheCheckedFile) {
  support::TempFolder folder("vt-trust-");
  const auto bundle =
      folder.Write("curl-ca-bundle.crt", support::TempFolder::Read(server_->ca_file()));
  const auto crl = folder.Write("crl.pem", support::TempFolder::Read(server_->crl_file()));
  auto config = Config(folder.File(""), folder.File("crl.pem"));
  EXPECT_EQ(Query(config, server_->https_url("/q")), kDone);
  EXPECT_EQ(Query(config, server_->revoked_url("/q")), Ended(CURLE_PEER_FAILED_VERIFICATION));

  // The swap: the checked files move away, links to the attacker's take
  // their names (on Windows copies of them: support::PlantLinkOrCopy).
  std::filesystem::rename(bundle, folder.At("old.crt"));
  const bool linked = support::PlantLinkOrCopy(server_->unrelated_ca_file(), bundle);
  std::filesystem::rename(crl, folder.At("old-crl.pem"));
  support::PlantLinkOrCopy(server_->unrelated_ca_file(), crl);

  // New clients of the same handle (new connections) use the checked bytes.
  EXPECT_EQ(Query(config, server_->https_url("/q")), kDone);
  EXPECT_EQ(Query(config, server_->revoked_url("/q")), Ended(CURLE_PEER_FAILED_VERIFICATION));

  // Another handle opens the names now: links are refused, and no transfer
  // runs without the configured trust. (POSIX only: a Windows test program
  // makes no links, and its copies are files any handle may read.)
  if (linked) {
    EXPECT_EQ(Query(Config(folder.File("")), server_->https_url("/q")),
              Ended(CURLE_SSL_CACERT_BADFILE));
    EXPECT_TRUE(capture_.Has("CA bundle " + bundle.string() + " is a symbolic link"));
    EXPECT_EQ(Query(Config(server_->ca_file(), crl.string()), server_->https_url("/q")),
              Ended(CURLE_SSL_CRL_BADFILE));
    EXPECT_TRUE(capture_.Has("CRL file " + crl.string() + " is a symbolic link"));
  }

  // A CRL file that holds no CRL fails the connection the same way.
  folder.Write("not-a-crl.pem", "not a CRL\n");
  EXPECT_EQ(
      Query(Config(server_->ca_file(), folder.File("not-a-crl.pem")), server_->https_url("/q")),
      Ended(CURLE_SSL_CRL_BADFILE));
}

// SSLVersion is the lowest TLS version accepted: 7 (TLS 1.3) refuses a
// server that stops at TLS 1.2.
TEST(CurlHelperTlsVersionTest, MinimumVersionIsApplied) {
  fixtures::RefServer server(fixtures::RefServerOptions{.tls = true, .tls_max_version = "1.2"});
  VT_START_OR_SKIP(server);
  LogCapture capture;
  for (int32_t version : {6, 7}) {
    auto config = MakeConfig();
    config->SetString(VTDL_CONFIG_KEY_CA_INFO_PATH, Utf8ToWide(server.ca_file()));
    config->SetInteger(VTDL_CONFIG_KEY_SSL_VERSION, version);
    CurlHelper client(capture.Log(), config, nullptr);
    const TransferResult rc =
        client.SendQuery(server.url("/v"), "x", 1, CurlHelper::kMethodPost, config);
    if (version == 6) {
      EXPECT_EQ(rc, kDone) << client.GetErrorMessage();
    } else {
      EXPECT_EQ(rc, Ended(CURLE_SSL_CONNECT_ERROR));
    }
  }
  EXPECT_TRUE(capture.Has("Set SSL version to 7"));
}

// SSLKEYLOGFILE makes libcurl open that file when it is set up; the hook on
// every TLS context the client makes keeps the session secrets out of it.
// (Each test runs in a process of its own, so libcurl is set up here.)
TEST(CurlHelperKeyLogTest, NoSessionSecretsReachTheKeyLogFile) {
  support::TempFolder folder("vt-keylog-");
  const std::string keylog = folder.File("keys.log");
  support::ScopedEnv env("SSLKEYLOGFILE", keylog);
  ASSERT_EQ(curl_global_init(CURL_GLOBAL_DEFAULT), CURLE_OK);
  {
    fixtures::RefServer server(fixtures::RefServerOptions{.tls = true});
    VT_START_OR_SKIP(server);
    LogCapture capture;
    auto config = MakeConfig();
    config->SetString(VTDL_CONFIG_KEY_CA_INFO_PATH, Utf8ToWide(server.ca_file()));
    CurlHelper client(capture.Log(), config, nullptr);
    EXPECT_EQ(client.SendQuery(server.url("/k"), "x", 1, CurlHelper::kMethodPost, config), kDone);
  }
  curl_global_cleanup();
  if (!std::filesystem::exists(keylog)) {
    GTEST_SKIP() << "libcurl was set up before the test set SSLKEYLOGFILE";
  }
  EXPECT_EQ(std::filesystem::file_size(keylog), 0u) << support::TempFolder::Read(keylog);
}

}  // namespace
}  // namespace corvane::vantor
