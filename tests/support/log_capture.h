// A named log that writes every level, unbuffered, into a log file of its
// own inside a TempFolder, so that a test can read back the lines a class
// wrote. Header only: it is used by tests that link the logging layer.
#pragma once

#include <algorithm>
#include <memory>
#include <string>
#include <string_view>

#include "logging/cc_log.h"
#include "logging/log.h"
#include "support/temp_folder.h"

namespace corvane::vantor::support {

class LogCapture {
 public:
  explicit LogCapture(const wchar_t* name = L"TEST") : folder_("vt-log-capture-") {
    const auto ini =
        folder_.Write("vantorlib_log.ini",
                      "[OZCOMMONLOGGING]\nLogEnable=1\nLogLevel=0\nLogBuf=0\nLogFileSize=64\n"
                      "LogFolderPath=" +
                          folder_.File("logs") + "\n");
    std::filesystem::create_directories(folder_.At("logs"));
    // A log folder others may write to is not used: 0755 whatever the umask.
    std::filesystem::permissions(folder_.At("logs"), std::filesystem::perms(0755));
    log_ = std::make_shared<CCLog>(ini.wstring(), true);
    named_ = std::make_shared<CCNamedLog>(log_, name);
  }
  ~LogCapture() {
    named_.reset();
    log_->Close();
  }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  const std::shared_ptr<CCNamedLog>& Log() const { return named_; }

  // Everything written so far.
  std::string Text() const {
    log_->Flush(0);
    return ReadTextFile(log_->log_file_path());
  }

  // Lines written since the last call.
  std::string NewText() {
    const std::string all = Text();
    std::string fresh = all.substr(std::min(seen_, all.size()));
    seen_ = all.size();
    return fresh;
  }

  bool Has(std::string_view fragment) const { return Text().find(fragment) != std::string::npos; }

 private:
  TempFolder folder_;  // outlives the log, which closes its file first
  std::shared_ptr<CCLog> log_;
  std::shared_ptr<CCNamedLog> named_;
  size_t seen_ = 0;
};

}  // namespace corvane::vantor::support
