// A log that cannot have its file says so once, in the system log, with the
// path and the reason, and the library goes on without a file.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fixtures/system_log_capture.h"
#include "log_test_util.h"

namespace corvane::vantor::log_test {
namespace {

class LogLossNoticeTest : public LogTest {};

// The messages that name `path`.
std::vector<std::string> Naming(const std::vector<std::string>& messages, const std::string& path) {
  std::vector<std::string> out;
  for (const std::string& m : messages) {
    if (m.find(path) != std::string::npos) out.push_back(m);
  }
  return out;
}

TEST_F(LogLossNoticeTest, NoLogFileIsSaidOnceWithPathAndReason) {
  struct Case {
    const char* what;
    std::string folder;  // LogFolderPath
    bool enable;
    std::string reason;  // empty: nothing is said
  };
  fs::create_directories(root_ / "taken" / CCLog::kLogFileName);  // a folder under the file's name
  const std::vector<Case> cases = {
      {"a folder that does not exist", (root_ / "no-such").string(), true,
       "the folder " + (root_ / "no-such").string() + " (LogFolderPath) does not exist"},
      {"a folder under the log file's name", (root_ / "taken").string(), true,
       "it is a symbolic link, a folder or a special file"},
      {"logging off: no file was wanted", (root_ / "unwanted").string(), false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto keys = Defaults();
    keys["LogFolderPath"] = c.folder;
    keys["LogEnable"] = c.enable ? "1" : "0";
    const std::string path = (fs::path(c.folder) / CCLog::kLogFileName).string();
    std::vector<std::string> messages;
    std::string error;
    const bool ran = fixtures::RunWithSystemLogCapture(
        [&] {
          // Two logs over the same settings (as the bootstrap log and the
          // process-wide one are): it is said once.
          auto first = MakeLog(keys);
          auto second = MakeLog(keys);
          EXPECT_FALSE(first->file_open());
          EXPECT_FALSE(second->file_open());
          first->WriteLine(CCLog::kToFile, "GLOB", 2, __FILE__, "Test", __LINE__, "goes nowhere");
        },
        &messages, error);
    if (!ran) GTEST_SKIP() << error;
    const std::vector<std::string> said = Naming(messages, path);
    if (c.reason.empty()) {
      EXPECT_TRUE(said.empty()) << said.front();
      continue;
    }
    ASSERT_EQ(said.size(), 1u) << ::testing::PrintToString(messages);
    // user.err, the exact text.
    EXPECT_EQ(said[0].rfind("<11>", 0), 0u) << said[0];
    EXPECT_NE(said[0].find("vantorlib: cannot open the log file " + path + ": " + c.reason +
                           "; the library goes on without a log file"),
              std::string::npos)
        << said[0];
  }
}

}  // namespace
}  // namespace corvane::vantor::log_test
