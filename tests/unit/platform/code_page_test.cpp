#include "platform/code_page.h"

#include <gtest/gtest.h>

#include <string>

namespace corvane::vantor {
namespace {

constexpr bool kUtf16 = sizeof(wchar_t) == 2;

// Wide text of `scalars`, in this platform's form (a surrogate pair for a
// character beyond U+FFFF where wchar_t has 16 bits).
std::wstring Wide(std::u32string_view scalars) {
  std::wstring out;
  for (char32_t c : scalars) {
    if (kUtf16 && c >= 0x10000) {
      out.push_back(static_cast<wchar_t>(0xD800 + ((c - 0x10000) >> 10)));
      out.push_back(static_cast<wchar_t>(0xDC00 + ((c - 0x10000) & 0x3FF)));
    } else {
      out.push_back(static_cast<wchar_t>(c));
    }
  }
  return out;
}

TEST(CodePageTest, Utf8RoundTripsEveryPlane) {
  struct Case {
    std::u32string scalars;
    std::string utf8;
  };
  const Case cases[] = {
      {U"", ""},
      {U"abc", "abc"},
      {U"\u00fc\u0416", "\xC3\xBC\xD0\x96"},
      {U"\u20ac\uffff", "\xE2\x82\xAC\xEF\xBF\xBF"},
      {U"\U0001F600x\U0010FFFF", "\xF0\x9F\x98\x80x\xF4\x8F\xBF\xBF"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.utf8);
    EXPECT_EQ(WideToUtf8(Wide(c.scalars)), c.utf8);
    EXPECT_EQ(Utf8ToWide(c.utf8), Wide(c.scalars));
  }
}

TEST(CodePageTest, MalformedUtf8BecomesReplacementCharacters) {
  struct Case {
    std::string utf8;
    std::u32string scalars;
  };
  const Case cases[] = {
      {"\xFF"
       "a",
       U"\uFFFDa"},
      {"\xC0\xAF", U"\uFFFD\uFFFD"},                      // overlong
      {"\xED\xA0\x80", U"\uFFFD\uFFFD\uFFFD"},            // an encoded surrogate
      {"a\xF0\x9F\x98", U"a\uFFFD"},                      // cut at the end
      {"\xF4\x90\x80\x80", U"\uFFFD\uFFFD\uFFFD\uFFFD"},  // beyond U+10FFFF
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.utf8));
    EXPECT_EQ(Utf8ToWide(c.utf8), Wide(c.scalars));
  }
}

// Where wide text is UTF-16, a character beyond U+FFFF is a pair: a lone half
// is invalid and becomes U+FFFD, and a pair is never cut.
TEST(CodePageTest, SurrogatePairsStayWholeInUtf16) {
  if (!kUtf16) GTEST_SKIP() << "wchar_t holds whole characters here (UTF-32)";
  const std::wstring pair = Wide(U"\U0001F600");
  ASSERT_EQ(pair.size(), 2u);
  EXPECT_EQ(WideToUtf8(pair.substr(0, 1) + L"x"), "\xEF\xBF\xBDx");
  EXPECT_EQ(WideToUtf8(L"x" + pair.substr(1)), "x\xEF\xBF\xBD");
  EXPECT_EQ(WideToUtf8(pair.substr(1) + pair.substr(0, 1)), "\xEF\xBF\xBD\xEF\xBF\xBD");
  EXPECT_EQ(WideToUtf8(pair + pair), "\xF0\x9F\x98\x80\xF0\x9F\x98\x80");
  EXPECT_FALSE(IsAnsiRepresentable(pair.substr(0, 1)));
}

TEST(CodePageTest, AnsiKeepsAsciiAndMarksTheUnrepresentable) {
  EXPECT_EQ(WideToAnsi(L"plain text 123"), "plain text 123");
  EXPECT_EQ(AnsiToWide("plain text 123"), L"plain text 123");
  EXPECT_TRUE(IsAnsiRepresentable(L"plain text 123"));
  // Whatever the code page, a character it lacks never passes as another.
  const std::wstring han = Wide(U"\u4e2d");
  if (!IsAnsiRepresentable(han)) {
    EXPECT_EQ(WideToAnsi(L"a" + han + L"b"), "a?b");
  } else {
    EXPECT_EQ(AnsiToWide(WideToAnsi(han)), han);
  }
}

}  // namespace
}  // namespace corvane::vantor
