// Helpers for the logging tests: a TempFolder that also holds the temporary
// folder (TMPDIR, TMP and TEMP on Windows) of the test, and log INI files.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "logging/cc_log.h"
#include "platform/process_info.h"
#include "support/scoped_state.h"
#include "support/temp_folder.h"

namespace corvane::vantor::log_test {

namespace fs = std::filesystem;

inline std::string ReadAll(const fs::path& p) { return support::ReadTextFile(p); }
inline void WriteAll(const fs::path& p, const std::string& text) {
  support::WriteTextFile(p, text);
}

inline std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

// A fresh folder per test; TMPDIR points at its "tmp" subfolder while the
// test runs, so the lock file stays private to the test.
class LogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = std::make_unique<support::TempFolder>("vt-log-test-");
    ASSERT_FALSE(folder_->path().empty());
    root_ = folder_->path();
    // A lock holder of another user must reach the lock file inside.
    fs::permissions(root_, fs::perms(0755));
    fs::create_directories(root_ / "tmp");
    fs::create_directories(root_ / "logs");
    // A log folder others may write to is not used: 0755 whatever the umask.
    fs::permissions(root_ / "logs", fs::perms(0755));
    temp_env_ = std::make_unique<support::ScopedTempFolderEnv>(root_ / "tmp");
  }

  void TearDown() override {
    temp_env_.reset();
    folder_.reset();
  }

  // Writes an INI file with section OZCOMMONLOGGING and the given keys.
  fs::path WriteIni(const std::map<std::string, std::string>& keys,
                    const std::string& name = "vantorlib_log.ini") {
    std::string text = "[OZCOMMONLOGGING]\n";
    for (const auto& [k, v] : keys) text += k + "=" + v + "\n";
    const fs::path p = root_ / name;
    WriteAll(p, text);
    // Settings files writable by others are not trusted: keep it 0644
    // whatever umask a test runs under.
    fs::permissions(p, fs::perms(0644));
    return p;
  }

  // The usual settings: on, every level, LogFolderPath = <root>/logs.
  std::map<std::string, std::string> Defaults() const {
    return {{"LogEnable", "1"}, {"LogLevel", "0"}, {"LogFolderPath", (root_ / "logs").string()}};
  }

  std::shared_ptr<CCLog> MakeLog(const std::map<std::string, std::string>& keys) {
    return std::make_shared<CCLog>(WriteIni(keys).wstring(), true);
  }

  fs::path LogFile() const { return root_ / "logs" / CCLog::kLogFileName; }
  fs::path Backup(int n) const {
    return root_ / "logs" / ("vantorlib_diagnostic_" + std::to_string(n) + ".log");
  }
  fs::path LockFile() const { return root_ / "tmp" / CCLog::kLockFileName; }

  std::unique_ptr<support::TempFolder> folder_;
  fs::path root_;
  std::unique_ptr<support::ScopedTempFolderEnv> temp_env_;
};

}  // namespace corvane::vantor::log_test
