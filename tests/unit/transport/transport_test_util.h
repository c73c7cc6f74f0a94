// Helpers shared by the transport tests: a log that writes to a private
// folder and can be read back, and configurations for the HTTP client.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "config/vt_configure.h"
#include "fixtures/nginx_server.h"
#include "logging/cc_log.h"
#include "logging/log.h"
#include "vantorlib.h"

namespace corvane::vantor::transport_test {

// A CCLog at level TRACE whose file lives in a fresh temporary folder.
class LogCapture {
 public:
  LogCapture() {
    static int counter = 0;
    dir_ = std::filesystem::temp_directory_path() /
           ("vt_transport_log_" + std::to_string(::getpid()) + "_" +
            std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
            "_" + std::to_string(reinterpret_cast<uintptr_t>(this)) + "_" + std::to_string(++counter));
    std::filesystem::create_directories(dir_);
    const auto ini = dir_ / "vantorlib_log.ini";
    std::ofstream(ini) << "[OZCOMMONLOGGING]\nLogEnable=1\nLogLevel=0\nLogBuf=0\nLogFileSize=64\n"
                       << "LogFolderPath=" << dir_.string() << "\n";
    log_ = std::make_shared<CCLog>(ini.wstring(), true);
    named_ = std::make_shared<CCNamedLog>(log_, L"FILE");
  }
  ~LogCapture() {
    named_.reset();
    log_.reset();
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  const std::shared_ptr<CCNamedLog>& logger() const { return named_; }

  // Everything written so far.
  std::string Text() const {
    log_->Flush(0);
    std::ifstream in(log_->log_file_path(), std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
  }

  bool Contains(const std::string& needle) const { return Text().find(needle) != std::string::npos; }

 private:
  std::filesystem::path dir_;
  std::shared_ptr<CCLog> log_;
  std::shared_ptr<CCNamedLog> named_;
};

// A configuration with the client's quiet defaults for tests: no verbose
// trace, no forced reconnect, plain-text bodies unless asked.
inline std::shared_ptr<VtConfigure> MakeConfig(const std::shared_ptr<CCNamedLog>& log = nullptr) {
  auto config = std::make_shared<VtConfigure>(log ? log : std::make_shared<CCNamedLog>(nullptr, L"FILE"));
  config->SetInteger(VTDL_CONFIG_KEY_ENABLE_CURL_VERBOSE, 0);
  config->SetInteger(VTDL_CONFIG_KEY_FORCE_RECONNECT_PERIOD, 0);
  config->SetInteger(VTDL_CONFIG_KEY_QUERY_TIMEOUT, 30);
  return config;
}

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
