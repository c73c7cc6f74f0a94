// What the configuration layer writes to the log, read back from a real log
// file.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "config/handler_ini_config_file_path_helper.h"
#include "config/vt_configure.h"
#include "logging/cc_log.h"
#include "platform/path_text.h"
#include "support/planted_files.h"
#include "support/posix_only.h"
#include "support/scoped_state.h"
#include "support/temp_folder.h"
#include "vantorlib.h"

namespace {

namespace support = corvane::vantor::support;

using corvane::vantor::CCLog;
using corvane::vantor::CCNamedLog;
using corvane::vantor::VtConfigure;
using namespace std::string_literals;

class ConfigLogLinesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(tmp_.At("logs"));
    std::filesystem::create_directories(tmp_.At("tmp"));
    tmpdir_ = std::make_unique<support::ScopedTempFolderEnv>(tmp_.At("tmp"));
    tmp_.Write("log.ini", "[OZCOMMONLOGGING]\nLogEnable=1\nLogLevel=0\nLogFolderPath=" +
                              corvane::vantor::PathToUtf8(tmp_.At("logs")) + "\n");
    log_ = std::make_shared<CCLog>(tmp_.Wide("log.ini"), true);
    named_ = std::make_shared<CCNamedLog>(log_, L"FILE");
  }
  void TearDown() override { log_.reset(); }

  // The log is closed before the file is read, so that what was written is on disk. Call it after
  // the last step that should leave a line.
  std::string Written() {
    log_->Close();
    return support::TempFolder::Read(tmp_.At("logs") / CCLog::kLogFileName);
  }

  support::TempFolder tmp_;
  std::unique_ptr<support::ScopedTempFolderEnv> tmpdir_;
  std::shared_ptr<CCLog> log_;
  std::shared_ptr<CCNamedLog> named_;
};

TEST_F(ConfigLogLinesTest, TableMessagesAndNoPassword) {
  VtConfigure cfg(named_);
  int32_t v = 0;
  cfg.GetInteger(99, &v);
  cfg.GetInteger(VTDL_CONFIG_KEY_THREAD_COUNT, nullptr);
  cfg.SetInteger(VTDL_CONFIG_KEY_ENABLE_HTTPS, 0);
  cfg.SetInteger(VTDL_CONFIG_KEY_TASK_TIMEOUT, 250);
  cfg.SetString(VTDL_CONFIG_KEY_SERVER_HOST, L"cloud.example");
  cfg.SetString(VTDL_CONFIG_KEY_PROXY, L"fe80::1");
  cfg.SetString(VTDL_CONFIG_KEY_PROXY_PASSWORD, L"s3cret-pw");
  cfg.Set(L"ProxyPassword", L"ini-s3cret", true);
  cfg.Set(L"NoSuchKey", L"1", true);
  cfg.Set(L"ThreadCount", L"8 ; eight", true);
  cfg.SetInteger(VTDL_CONFIG_KEY_THREAD_COUNT, 3);
  cfg.SetLimitedEdit(true);
  cfg.SetInteger(VTDL_CONFIG_KEY_CACHE_SIZE, 3);
  cfg.SetString(VTDL_CONFIG_KEY_DATA_PATH, L"/x");
  cfg.SetString(VTDL_CONFIG_KEY_CA_INFO_PATH, L"/y");  // not const, limited
  tmp_.Write("other.ini", "[VTDL_BEHAVIOR]\n");
  cfg.LoadFromIniFile(tmp_.Wide("other.ini"), L"VTDL_FILE", true);
  cfg.LoadFromIniFile(tmp_.Wide("absent.ini"), L"VTDL_FILE", true);
  tmp_.Write("good.ini", "[VTDL_FILE]\nCacheSize=9\n");
  cfg.LoadFromIniFile(tmp_.Wide("good.ini"), L"VTDL_FILE", true);
  std::wstring listing;
  cfg.ListProperties(listing);

  const std::string text = Written();
  const std::string expected[] = {
      "Integer key 99 not found!",
      "Invalid parameter",
      "Out of boundary when set Key:1006 to 0, it should be 1 <= value <= 1",
      "Set configure property TaskTimeout to 250",
      "Set configure property ServerHost to cloud.example",
      "Set configure property Proxy to fe80::1",
      "Invalid key NoSuchKey",
      "Invalid value 8 ; eight",
      "Integer key 2004 is a limited edit value, cannot set it",
      "String key 3001 is a limited edit value, cannot set it",
      "Load configure from " + corvane::vantor::PathToUtf8(tmp_.At("other.ini")) +
          ", but no section=VTDL_FILE found!",
      "Load configure from " + corvane::vantor::PathToUtf8(tmp_.At("absent.ini")) +
          " failed, cannot open file!",
      "Load configure from " + corvane::vantor::PathToUtf8(tmp_.At("good.ini")) + " ok.",
  };
  for (const std::string& e : expected) EXPECT_NE(text.find(e), std::string::npos) << e;
  EXPECT_EQ(text.find("s3cret"), std::string::npos);
  EXPECT_EQ(text.find("ProxyPassword"), std::string::npos);
}

// A value the table does not take is reported with where it came from; a
// line with a NUL byte, a refused file and a refused wire text are reported
// too; a refused wire text is named, never echoed.
TEST_F(ConfigLogLinesTest, RefusalsSayWhereAndWhy) {
  VtConfigure cfg(named_);
  const std::string ini = corvane::vantor::PathToUtf8(tmp_.At("vantorlib.ini"));
  tmp_.Write("vantorlib.ini", "[VTDL_FILE]\nThreadCount=500\nBucketSize=many\nCache\0Size=1\n"s);
  cfg.LoadFromIniFile(tmp_.Wide("vantorlib.ini"), L"VTDL_FILE", true);
  // A file that others may write (Windows has no mode bits to say so: there
  // a file over 1 MiB is the refused one).
  support::PlantAt(
      tmp_.At("shared.ini"),
      support::kPosixModes ? support::Plant::kGroupWritable : support::Plant::kTooLarge,
      "[VTDL_FILE]\n");
  const char* const refusal =
      support::kPosixModes ? ": it is writable by group or others" : ": it is larger than 1 MiB";
  cfg.LoadFromIniFile(tmp_.Wide("shared.ini"), L"VTDL_FILE", true);
  EXPECT_EQ(cfg.SetString(VTDL_CONFIG_KEY_TENANT_ID, L"t\r\nX-Injected: 1"), VTDL_INVALID_PARAM);
  EXPECT_EQ(cfg.SetString(VTDL_CONFIG_KEY_CLP_ID, L"c\tX-Injected: 2"), VTDL_INVALID_PARAM);

  const std::string text = Written();
  const std::string expected[] = {
      ini + " [VTDL_FILE] ThreadCount=500: out of range, the default applies",
      ini + " [VTDL_FILE] BucketSize=many: not a valid value, ignored",
      "Load configure from " + ini + ": line 4 holds a NUL byte, skipped",
      "Ignored " + corvane::vantor::PathToUtf8(tmp_.At("shared.ini")) + refusal,
      "Refused TenantId: the value holds a CR, LF or NUL character",
      "Refused ClpId: the value holds a control character",
  };
  for (const std::string& e : expected) EXPECT_NE(text.find(e), std::string::npos) << e;
  EXPECT_EQ(text.find("X-Injected"), std::string::npos);
}

TEST_F(ConfigLogLinesTest, SearchSteps) {
  support::ScopedCurrentPath cwd(tmp_.path());
  corvane::vantor::HandlerIniConfigFilePathHelper helper(*named_, nullptr);
  std::wstring path;
  helper.SearchConfigPath(&path, nullptr);
  const std::string text = Written();
  for (const char* e : {"Searching vantorlib.ini...", "Searching executable path...",
                        "Searching executable path...NOT FOUND", "Searching current path...",
                        "Searching current path...NOT FOUND", ">>>", "<<<"}) {
    EXPECT_NE(text.find(e), std::string::npos) << e;
  }
  EXPECT_EQ(text.find("Searching module path"), std::string::npos);
}

}  // namespace
