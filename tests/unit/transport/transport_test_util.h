// Helpers shared by the transport tests: configurations for the HTTP client
// and a shared nginx.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "config/vt_configure.h"
#include "fixtures/nginx_server.h"
#include "logging/log.h"
#include "transport/request_composer.h"
#include "transport/transfer_result.h"
#include "vantorlib.h"

namespace corvane::vantor::transport_test {

// A configuration with the client's quiet defaults for tests: no verbose
// trace, no forced reconnect, plain-text bodies unless asked.
inline std::shared_ptr<VtConfigure> MakeConfig(const std::shared_ptr<CCNamedLog>& log = nullptr) {
  auto config =
      std::make_shared<VtConfigure>(log ? log : std::make_shared<CCNamedLog>(nullptr, L"FILE"));
  config->SetInteger(VTDL_CONFIG_KEY_ENABLE_CURL_VERBOSE, 0);
  config->SetInteger(VTDL_CONFIG_KEY_FORCE_RECONNECT_PERIOD, 0);
  config->SetInteger(VTDL_CONFIG_KEY_QUERY_TIMEOUT, 30);
  return config;
}

// The header lines a worker's client sends with every question under
// `config` ("Expect:", then Pragma when verbose, the origin line when set).
inline std::vector<std::string> QuestionHeaders(const VtConfigure& config) {
  RequestComposer composer(RequestKind::kQuestion);
  composer.Apply(RequestSettings::Read(config));
  return composer.HeaderLines();
}

// What a transfer that ends with `code` gives back (CURLE_OK: done).
constexpr TransferResult Ended(CURLcode code) { return TransferResult::Of(code); }
inline constexpr TransferResult kDone = TransferResult::Of(CURLE_OK);

// One nginx for all tests of a suite: started before the first, stopped
// after the last; each test is skipped when nginx is not installed.
template <typename Base>
class WithSharedNginx : public Base {
 protected:
  static void SetUpTestSuite() {
    nginx_ = std::make_unique<fixtures::NginxServer>();
    start_ = nginx_->Start();
  }
  static void TearDownTestSuite() { nginx_.reset(); }
  void SetUp() override {
    if (start_.skipped) GTEST_SKIP() << start_.message;
    ASSERT_TRUE(start_.ok) << start_.message;
  }
  static fixtures::NginxServer& nginx() { return *nginx_; }

 private:
  static inline std::unique_ptr<fixtures::NginxServer> nginx_;
  static inline fixtures::StartResult start_;
};

}  // namespace corvane::vantor::transport_test
