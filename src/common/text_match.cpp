#include "common/text_match.h"

namespace corvane::vantor {
namespace {

template <typename Char>
bool IsDigit(Char c) {
  return c >= '0' && c <= '9';
}

template <typename Char>
bool IsHexDigit(Char c) {
  return IsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

}  // namespace

bool EqualsAsciiNoCase(std::wstring_view a, std::wstring_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    wchar_t x = a[i], y = b[i];
    if (x >= L'A' && x <= L'Z') x = static_cast<wchar_t>(x - L'A' + L'a');
    if (y >= L'A' && y <= L'Z') y = static_cast<wchar_t>(y - L'A' + L'a');
    if (x != y) return false;
  }
  return true;
}

bool IsAsciiDigits(std::wstring_view text) {
  if (text.empty()) return false;
  for (wchar_t c : text) {
    if (!IsDigit(c)) return false;
  }
  return true;
}

bool IsGuidText(std::wstring_view text) {
  static constexpr size_t kGroups[] = {8, 4, 4, 4, 12};
  size_t pos = 0;
  for (size_t g = 0; g < sizeof kGroups / sizeof kGroups[0]; ++g) {
    if (g != 0) {
      if (pos >= text.size() || text[pos] != L'-') return false;
      ++pos;
    }
    for (size_t i = 0; i < kGroups[g]; ++i, ++pos) {
      if (pos >= text.size() || !IsHexDigit(text[pos])) return false;
    }
  }
  // Text left over after the last group fails, so a match is exactly 36 characters long.
  return pos == text.size();
}

bool IsIpv6LiteralForm(std::wstring_view text) {
  size_t groups = 1;
  size_t digits = 0;
  for (wchar_t c : text) {
    if (c == L':') {
      ++groups;
      digits = 0;
    } else if (!IsHexDigit(c) || ++digits > 4) {
      return false;
    }
  }
  // Groups are colons plus one: "::1" gives 3 and passes, "12:30" gives 2 and fails, as does an
  // empty text with 1.
  return groups >= 3 && groups <= 8;
}

}  // namespace corvane::vantor
