#include "platform/config_file_read.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform_folder.h"

namespace {

using corvane::vantor::platform_test::PlatformFolder;

using corvane::vantor::ConfigFileVerdict;
using corvane::vantor::EmptyLinesHoldingNul;
using corvane::vantor::kMaxConfigFileBytes;
using corvane::vantor::ReadConfigFile;
using namespace std::string_literals;

TEST(ConfigFileReadTest, SizeLimitIsInclusive) {
  PlatformFolder tmp;
  for (const size_t size : {kMaxConfigFileBytes, kMaxConfigFileBytes + 1}) {
    tmp.Write("a.ini", std::string(size, 'x'));
    std::string bytes;
    const auto verdict = ReadConfigFile(tmp.At("a.ini"), &bytes).verdict;
    EXPECT_EQ(verdict,
              size > kMaxConfigFileBytes ? ConfigFileVerdict::kTooLarge : ConfigFileVerdict::kOk);
    EXPECT_EQ(bytes.size(), verdict == ConfigFileVerdict::kOk ? size : 0u);
  }
  EXPECT_EQ(ReadConfigFile(tmp.At("missing"), nullptr).verdict, ConfigFileVerdict::kMissing);
}

// What is read is what the handle shows: a link at the name (a reparse point
// on Windows) is refused, never followed, and so is a folder.
TEST(ConfigFileReadTest, LinksAndFoldersAreRefusedOnTheHandle) {
  PlatformFolder tmp;
  tmp.Write("real.ini", "[s]\nk=v\n");
  EXPECT_EQ(ReadConfigFile(tmp.path(), nullptr).verdict, ConfigFileVerdict::kNotRegular);
  if (!tmp.Link("real.ini", "link.ini")) {
    GTEST_SKIP() << "this system lets the test make no symbolic link";
  }
  std::string bytes = "stale";
  EXPECT_EQ(ReadConfigFile(tmp.At("link.ini"), &bytes).verdict, ConfigFileVerdict::kSymlink);
  EXPECT_TRUE(bytes.empty());
}

TEST(ConfigFileReadTest, LinesHoldingNulAreEmptiedInPlace) {
  struct Case {
    std::string in, out;
    std::vector<size_t> lines;
  };
  const Case cases[] = {
      {"a\nb\n", "a\nb\n", {}},
      {"a\n\0b\nc"s, "a\n\nc", {2}},
      {"\0\r\nx\r\0\ry\0"s, "\r\nx\r\r", {1, 3, 4}},
      {"a\r\n\0"s, "a\r\n", {2}},
      {"\0"s, "", {1}},
  };
  for (const Case& c : cases) {
    std::string text = c.in;
    EXPECT_EQ(EmptyLinesHoldingNul(&text), c.lines) << c.in.size();
    EXPECT_EQ(text, c.out);
  }
}

}  // namespace
