// The hand-written matchers, case by case against the forms they stand for.
#include "common/text_match.h"

#include <gtest/gtest.h>

#include <string>

namespace corvane::vantor {
namespace {

// Each row names its matcher, so one loop drives all three. A matcher must accept the whole text:
// one leading space, sign or brace is enough to refuse it. The GUID row with "ABC-D0123456789ab"
// has the right 36 characters but its last dash one place early, so a length check alone would let
// it through.
TEST(TextMatchTest, DigitsGuidsAndIpv6Literals) {
  struct Case {
    bool (*match)(std::wstring_view);
    const wchar_t* text;
    bool expected;
  } cases[] = {
      {IsAsciiDigits, L"0", true},
      {IsAsciiDigits, L"20240101", true},
      {IsAsciiDigits, L"", false},
      {IsAsciiDigits, L"12a", false},
      {IsAsciiDigits, L"-1", false},
      {IsAsciiDigits, L" 1", false},
      {IsAsciiDigits, L"\u0661\u0662", false},  // Arabic-Indic digits are not 0-9
      {IsGuidText, L"0123abcd-4567-89ef-ABCD-0123456789ab", true},
      {IsGuidText, L"00000000-0000-0000-0000-000000000000", true},
      {IsGuidText, L"0123abcd-4567-89ef-ABCD-0123456789a", false},
      {IsGuidText, L"0123abcd-4567-89ef-ABCD-0123456789abc", false},
      {IsGuidText, L"0123abcd-4567-89ef-ABCD0123456789ab", false},
      {IsGuidText, L"0123abcd-4567-89ef-ABC-D0123456789ab", false},
      {IsGuidText, L"{0123abcd-4567-89ef-ABCD-0123456789ab}", false},
      {IsGuidText, L"0123abcg-4567-89ef-ABCD-0123456789ab", false},
      {IsGuidText, L"", false},
      {IsIpv6LiteralForm, L"::1", true},
      {IsIpv6LiteralForm, L"::", true},
      {IsIpv6LiteralForm, L"2001:db8::1", true},
      {IsIpv6LiteralForm, L"2001:0db8:0000:0000:0000:ff00:0042:8329", true},
      {IsIpv6LiteralForm, L"fe80::", true},
      {IsIpv6LiteralForm, L"1:2", false},                // two groups
      {IsIpv6LiteralForm, L"1:2:3:4:5:6:7:8:9", false},  // nine groups
      {IsIpv6LiteralForm, L"12345::1", false},           // five digits in a group
      {IsIpv6LiteralForm, L"[::1]", false},
      {IsIpv6LiteralForm, L"::ffff:1.2.3.4", false},
      {IsIpv6LiteralForm, L"fe80::1%eth0", false},
      {IsIpv6LiteralForm, L"proxy.example.com", false},
      {IsIpv6LiteralForm, L"host:8080", false},
      {IsIpv6LiteralForm, L"", false},
  };
  for (const Case& c : cases) {
    // The message narrows each wchar_t to a char, which is exact for the ASCII rows only. The
    // Arabic-Indic row, U+0661 U+0662, would print as "2 chars: ab".
    EXPECT_EQ(c.match(c.text), c.expected)
        << std::wstring(c.text).size()
        << " chars: " << std::string(c.text, c.text + std::wstring(c.text).size());
  }
}

TEST(TextMatchTest, AsciiLettersWithoutTheirCase) {
  EXPECT_TRUE(EqualsAsciiNoCase(L"ProxyPassword", L"proxypassword"));
  EXPECT_TRUE(EqualsAsciiNoCase(L"PROXYPASSWORD", L"ProxyPassword"));
  EXPECT_TRUE(EqualsAsciiNoCase(L"", L""));
  // Twelve characters against thirteen: equal up to the end of the shorter text is not equal.
  EXPECT_FALSE(EqualsAsciiNoCase(L"ProxyPasswor", L"ProxyPassword"));
  EXPECT_FALSE(EqualsAsciiNoCase(L"Proxy_Password", L"Proxy-Password"));  // not letters
  // U+00C4 and U+00E4 differ by 0x20, just as 'A' and 'a' do, so a fold that ignored that bit
  // without first checking for a letter A to Z would fail here.
  EXPECT_FALSE(EqualsAsciiNoCase(L"\u00C4", L"\u00E4"));                  // only ASCII letters fold
}

}  // namespace
}  // namespace corvane::vantor
