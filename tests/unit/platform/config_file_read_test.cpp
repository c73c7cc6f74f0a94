/*
 * Checks two steps of taking in a config file: reading it whole up to a size limit, and emptying
 * the lines that hold a NUL byte. The reader gives a verdict beside the bytes, and a file one byte
 * over the limit yields no bytes at all rather than a cut text.
 */
#include "platform/config_file_read.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/path_text.h"
#include "support/temp_folder.h"

namespace {

namespace support = corvane::vantor::support;

using corvane::vantor::ConfigFileVerdict;
using corvane::vantor::EmptyLinesHoldingNul;
using corvane::vantor::kMaxConfigFileBytes;
using corvane::vantor::ReadConfigFile;
using namespace std::string_literals;

TEST(ConfigFileReadTest, SizeLimitIsInclusive) {
  support::TempFolder tmp;
  for (const size_t size : {kMaxConfigFileBytes, kMaxConfigFileBytes + 1}) {
    tmp.Write("a.ini", std::string(size, 'x'));
    std::string bytes;
    const auto verdict =
        ReadConfigFile(corvane::vantor::PathToUtf8(tmp.At("a.ini")), &bytes).verdict;
    EXPECT_EQ(verdict,
              size > kMaxConfigFileBytes ? ConfigFileVerdict::kTooLarge : ConfigFileVerdict::kOk);
    EXPECT_EQ(bytes.size(), verdict == ConfigFileVerdict::kOk ? size : 0u);
  }
  EXPECT_EQ(ReadConfigFile(corvane::vantor::PathToUtf8(tmp.At("missing")), nullptr).verdict,
            ConfigFileVerdict::kMissing);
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
