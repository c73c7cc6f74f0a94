// A named log that writes every level into a log file of its own, so that a
// test can read back the lines a class wrote.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "logging/cc_log.h"
#include "logging/log.h"
#include "platform/process_info.h"

namespace corvane::vantor::test {

class LogCapture {
 public:
  LogCapture() {
    static std::atomic<int> serial{0};
    root_ = std::filesystem::temp_directory_path() /
            ("vtpipe_log_" + std::to_string(CurrentProcessId()) + "_" +
             std::to_string(serial++));
    std::filesystem::remove_all(root_);
    std::filesystem::create_directories(root_ / "logs");
    const auto ini = root_ / "vantorlib_log.ini";
    std::ofstream(ini) << "[OZCOMMONLOGGING]\nLogEnable=1\nLogLevel=0\nLogFolderPath="
                       << (root_ / "logs").string() << "\n";
    log_ = std::make_shared<CCLog>(ini.wstring(), true);
    named_ = std::make_shared<CCNamedLog>(log_, L"TEST");
  }
  ~LogCapture() {
    named_.reset();
    log_->Close();
    log_.reset();
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  const std::shared_ptr<CCNamedLog>& Log() const { return named_; }

  // Everything written so far.
  std::string Text() {
    log_->Flush(0);
    std::ifstream in(root_ / "logs" / CCLog::kLogFileName, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
  }

  // Lines written since the last call.
  std::string NewText() {
    const std::string all = Text();
    std::string fresh = all.substr(std::min(seen_, all.size()));
    seen_ = all.size();
    return fresh;
  }

  bool Has(const std::string& fragment) { return Text().find(fragment) != std::string::npos; }

 private:
  std::filesystem::path root_;
  std::shared_ptr<CCLog> log_;
  std::shared_ptr<CCNamedLog> named_;
  size_t seen_ = 0;
};

}  // namespace corvane::vantor::test
