// The log INI file is read only when it can be trusted, and never blocks.
#include <gtest/gtest.h>

#include <string>

#include "logging/log_settings.h"
#include "platform/path_text.h"
#include "support/planted_files.h"
#include "support/temp_folder.h"

namespace {

namespace support = corvane::vantor::support;

using corvane::vantor::LogSettings;
using corvane::vantor::ReadLogSettings;
using namespace std::string_literals;

TEST(LogIniTrustTest, OnlyTrustedFilesAreRead) {
  for (const support::PlantCase& c : support::PlantCases()) {
    SCOPED_TRACE(c.name);
    support::TempFolder tmp;
    support::PlantAt(tmp.At("vantorlib_log.ini"), c.plant, "[OZCOMMONLOGGING]\nLogBuf=7\n");
    LogSettings s;
    EXPECT_EQ(ReadLogSettings(corvane::vantor::PathToUtf8(tmp.At("vantorlib_log.ini")), s),
              c.why == nullptr);
    // A null c.why marks a plant that must be accepted, so LogBuf=7 arrives. A refused file has to
    // leave buf at 32, which shows that none of its text was applied.
    EXPECT_EQ(s.buf, c.why ? 32 : 7);
  }
}

TEST(LogIniTrustTest, ANulByteDropsItsOwnLineOnly) {
  support::TempFolder tmp;
  // The s suffix gives the literal its full length, so the NUL reaches the file. As a plain C
  // string the text would end at LogLevel= and the LogBuf line would be missing.
  tmp.Write("vantorlib_log.ini", "[OZCOMMONLOGGING]\nLogLevel=\0\nLogBuf=7\n"s);
  LogSettings s;
  ASSERT_TRUE(ReadLogSettings(corvane::vantor::PathToUtf8(tmp.At("vantorlib_log.ini")), s));
  EXPECT_EQ(s.buf, 7);
  EXPECT_EQ(s.level, 0);
}

}  // namespace
