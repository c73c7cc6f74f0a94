// VTD::Create: what a service object's creation reads, the status of each
// step, and the lines it logs on the process's log.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "config/vt_configure.h"
#include "logging/log.h"
#include "service/vtd.h"
#include "support/log_capture.h"
#include "support/temp_folder.h"
#include "vantorlib.h"

namespace corvane::vantor {
namespace {

// The process's log is the capture's for the test's duration.
class VtdCreateTest : public ::testing::Test {
 protected:
  void SetUp() override { SetGlobalNamedLog(capture_.Log()); }
  void TearDown() override { SetGlobalNamedLog(std::make_shared<CCNamedLog>(nullptr, L"GLOB")); }
  support::LogCapture capture_;
};

TEST_F(VtdCreateTest, EachEngineTypeReadsItsSectionAndReportsTheSteps) {
  struct Case {
    int32_t engine_type;
    const char* line;  // logged before the INI is looked for; null: none
    bool ini_read;     // false: the INI is skipped, whatever is there
  };
  const Case cases[] = {
      {VTDL_FILE, "Enable cache in VTDL_FILE mode by default", true},
      {VTDL_BEHAVIOR, "Enable cache in VTDL_BEHAVIOR mode by default", true},
      {99, nullptr, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.engine_type);
    capture_.NewText();
    std::shared_ptr<VTD> vtd;
    VTD::CreationReport report;
    report.ini = -1;
    ASSERT_EQ(VTD::Create(c.engine_type, VTDL_QUERY, {}, &vtd, &report), VTDL_OK);
    ASSERT_NE(vtd, nullptr);
    EXPECT_EQ(vtd->EngineType(), c.engine_type);
    const std::string text = capture_.NewText();
    if (c.line) {
      EXPECT_NE(text.find(c.line), std::string::npos) << text;
    }
    EXPECT_EQ(text.find("Enable cache in VTDL_"), c.line ? text.find(c.line) : std::string::npos);
    if (!c.ini_read) {
      EXPECT_EQ(report.ini, VTDL_FAIL);
      EXPECT_NE(text.find("Unknown engine_type=99, operation_type=1, skip load vantorlib.ini file"),
                std::string::npos)
          << text;
    }
    // No INI switches the counters on here: that step has nothing to do.
    EXPECT_EQ(report.counters, VTDL_OK);
    EXPECT_NE(text.find("Service object created: ini=" + std::to_string(report.ini)),
              std::string::npos)
        << text;
  }
  EXPECT_EQ(VTD::Create(VTDL_FILE, VTDL_QUERY, {}, nullptr), VTDL_INVALID_PARAM);
}

// Starting a query service without a server to ask is allowed (ServerHost
// may be set while it runs) but said, since every question fails meanwhile.
TEST_F(VtdCreateTest, StartWithoutServerHostWarns) {
  support::TempFolder data("vt-vtd-start-");
  const std::string warning =
      "[ WARN] [query_service.cpp";  // the level and the file of the line, then its text:
  const std::string text =
      "ServerHost is empty: the service starts, but every question fails with detail code 10006 "
      "until ServerHost is set";
  for (const std::wstring host : {L"", L"127.0.0.1:9"}) {
    SCOPED_TRACE(std::string(host.begin(), host.end()));
    capture_.NewText();
    std::shared_ptr<VTD> vtd;
    ASSERT_EQ(VTD::Create(VTDL_BEHAVIOR, VTDL_QUERY, {}, &vtd), VTDL_OK);
    vtd->Config()->SetString(VTDL_CONFIG_KEY_DATA_PATH, data.path().wstring());
    vtd->Config()->SetString(VTDL_CONFIG_KEY_SERVER_HOST, host);
    ASSERT_EQ(vtd->Initialize(), VTDL_OK);
    vtd.reset();
    const std::string log = capture_.NewText();
    const size_t at = log.find(text);
    if (host.empty()) {
      ASSERT_NE(at, std::string::npos) << log;
      const size_t line = log.rfind('\n', at) + 1;
      EXPECT_NE(log.substr(line, at - line).find(warning), std::string::npos) << log;
    } else {
      EXPECT_EQ(at, std::string::npos) << log;
    }
  }
}

}  // namespace
}  // namespace corvane::vantor
