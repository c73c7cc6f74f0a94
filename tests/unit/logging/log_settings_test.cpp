/*
 * Checks how log settings get from INI text to the decision whether a message is formatted.
 * ParseLogBool and ParseLogInt are tried alone with a caller's fallback, ReadLogSettings on files
 * written into the fixture's folder, and at the end CCNamedLog::IsLevelEnabled on logs built from
 * such files. A failed read and a file that lacks keys differ: the first leaves the initial
 * values, the second fills in defaults.
 */
#include <gtest/gtest.h>

#include "log_test_util.h"
#include "logging/log.h"
#include "logging/log_settings.h"

namespace corvane::vantor::log_test {
namespace {

struct BoolCase {
  const char* value;
  bool fallback;
  bool expected;
};

// The first character decides for y, t, 1 and n, f, 0 in either case, so 0x10 is false and 10 is
// true. On and off count only as whole words: offline and only take the fallback, as does empty
// text.
TEST(ParseLogBoolTest, FollowsTheFirstCharacterAndOnOff) {
  const BoolCase cases[] = {
      {"On", false, true},    {"on", false, true},       {"ON", false, true},
      {"yes", false, true},   {"Y", false, true},        {"1", false, true},
      {"true", false, true},  {"T", false, true},        {"10", false, true},
      {"off", true, false},   {"OFF", true, false},      {"0", true, false},
      {"no", true, false},    {"false", true, false},    {"F", true, false},
      {"0x10", true, false},  {"enabled", false, false}, {"enabled", true, true},
      {"", true, true},       {"", false, false},        {"offline", true, true},
      {"only", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ParseLogBool(c.value, c.fallback), c.expected)
        << "value '" << c.value << "' fallback " << c.fallback;
  }
}

// No accepted value equals the fallback, so 20 proves a rejection. Trailing text, blanks in front
// and numbers beyond int32_t are refused whole: 0xFFFFFFFF gives 20, not -1.
TEST(ParseLogIntTest, DecimalHexAndRejects) {
  const std::string sixty_three(62, '0');
  const struct {
    std::string value;
    int32_t expected;
  } cases[] = {
      {"16", 16},
      {"0x10", 16},
      {"0X1f", 31},
      {"-3", -3},
      {"+7", 7},
      {"16MB", 20},
      {"", 20},
      {" 5", 20},
      {"0x", 20},
      {"0xg", 20},
      {"--1", 20},
      {"99999999999", 20},
      {"0xFFFFFFFF", 20},
      {"2147483647", 2147483647},
      {"-2147483648", INT32_MIN},
      {sixty_three + "7", 7},    // 63 characters still read
      {sixty_three + "07", 20},  // 64 characters do not
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ParseLogInt(c.value, 20), c.expected) << "value '" << c.value << "'";
  }
}

class ReadLogSettingsTest : public LogTest {};

TEST_F(ReadLogSettingsTest, ReadFileUsesItsValuesAndTableDefaults) {
  const fs::path ini = root_ / "a.ini";
  // A byte order mark, both comment signs, other letter case and blanks around = must not keep a
  // key from being found.
  WriteAll(ini,
           "\xEF\xBB\xBF; comment\n# another\n[ozcommonlogging]\nlogenable = yes\n"
           "LOGLEVEL=0x2\nLogFolderPath = /var/x\nLogBuf=7\n[Other]\nLogFileSize=3\n");
  LogSettings s;
  ASSERT_TRUE(ReadLogSettings(ini.string(), s));
  EXPECT_TRUE(s.enable);
  EXPECT_FALSE(s.std_output);
  EXPECT_FALSE(s.sys_output);
  EXPECT_EQ(s.level, 2);
  EXPECT_EQ(s.file_size_mib, 20);  // the [Other] section does not count
  EXPECT_EQ(s.rotate_num, 5);
  EXPECT_EQ(s.buf, 7);
  EXPECT_EQ(s.folder, "/var/x");
}

TEST_F(ReadLogSettingsTest, MissingLogEnableTurnsLoggingOff) {
  const fs::path ini = root_ / "b.ini";
  WriteAll(ini, "[OZCOMMONLOGGING]\nLogLevel=1\n");
  LogSettings s;
  // Checked first, so that the false below must come from the read.
  ASSERT_TRUE(s.enable);
  ASSERT_TRUE(ReadLogSettings(ini.string(), s));
  EXPECT_FALSE(s.enable);
  EXPECT_EQ(s.buf, 32);
}

TEST_F(ReadLogSettingsTest, UnreadableFileLeavesInitialValues) {
  LogSettings s;
  EXPECT_FALSE(ReadLogSettings((root_ / "missing.ini").string(), s));
  EXPECT_TRUE(s.enable);
  // Still 0, where a file that was read would have given 20 and 5.
  EXPECT_EQ(s.file_size_mib, 0);
  EXPECT_EQ(s.rotate_num, 0);
  EXPECT_EQ(s.buf, 32);
}

// Whether a message site formats its message at all.
TEST_F(ReadLogSettingsTest, GateFollowsSettingsAndDestination) {
  const fs::path logs = root_ / "logs";
  const struct {
    std::map<std::string, std::string> keys;
    unsigned level;
    bool expected;
  } cases[] = {
      {{{"LogEnable", "1"}, {"LogLevel", "2"}, {"LogFolderPath", logs.string()}}, 1, false},
      {{{"LogEnable", "1"}, {"LogLevel", "2"}, {"LogFolderPath", logs.string()}}, 2, true},
      {{{"LogEnable", "1"}, {"LogLevel", "2"}, {"LogFolderPath", logs.string()}}, 7, true},
      {{{"LogEnable", "enabled"}, {"LogFolderPath", logs.string()}}, 5, false},
      {{{"LogLevel", "0"}, {"LogFolderPath", logs.string()}}, 5, false},
      {{{"LogEnable", "1"}, {"LogLevel", "-4"}, {"LogFolderPath", logs.string()}}, 0, true},
      // No file can be opened and standard output is off: nowhere to go.
      {{{"LogEnable", "1"}, {"LogFolderPath", (root_ / "nope").string()}}, 5, false},
      {{{"LogEnable", "1"},
        {"LogEnableStdOutput", "1"},
        {"LogFolderPath", (root_ / "nope").string()}},
       5,
       true},
  };
  for (const auto& c : cases) {
    ::testing::internal::CaptureStdout();
    // Each round rewrites the same INI file before its CCLog is built. The capture is there
    // because a log with standard output on reports a file it cannot open.
    auto log = MakeLog(c.keys);
    CCNamedLog named(log, L"GLOB");
    // The level is a lower bound only, so 7 passes at LogLevel 2 and 0 passes at -4; a missing or
    // unrecognised LogEnable shuts even level 5 out.
    EXPECT_EQ(named.IsLevelEnabled(c.level), c.expected)
        << "level " << c.level << " LogEnable " << c.keys.count("LogEnable");
    ::testing::internal::GetCapturedStdout();
  }
  EXPECT_FALSE(CCNamedLog(std::make_shared<CCLog>(L"", true), L"GLOB").IsLevelEnabled(5));
  EXPECT_FALSE(CCNamedLog(std::make_shared<CCLog>((root_ / "x.ini").wstring(), true), L"GLOB")
                   .IsLevelEnabled(5));
  EXPECT_FALSE(CCNamedLog(nullptr, L"GLOB").IsLevelEnabled(5));
}

}  // namespace
}  // namespace corvane::vantor::log_test
