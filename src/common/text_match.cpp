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

bool IsWordChar(char c) {
  return IsDigit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}

// Length of the run at the start of `text` whose characters pass `test`.
template <typename Test>
size_t RunLength(std::string_view text, Test test) {
  size_t n = 0;
  while (n < text.size() && test(text[n])) ++n;
  return n;
}

}  // namespace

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
  return groups >= 3 && groups <= 8;
}

bool SplitUrlFront(std::string_view url, UrlFront* out) {
  const size_t scheme = RunLength(url, IsWordChar);
  if (scheme == 0 || url.substr(scheme, 3) != "://") return false;
  std::string_view rest = url.substr(scheme + 3);
  std::string_view host;
  size_t after_host = 0;
  const size_t plain = RunLength(rest, [](char c) { return IsWordChar(c) || c == '.' || c == '-'; });
  if (plain != 0) {
    host = rest.substr(0, plain);
    after_host = plain;
  } else {
    if (rest.empty() || rest[0] != '[') return false;
    const size_t inner = RunLength(rest.substr(1), [](char c) { return IsWordChar(c) || c == ':'; });
    if (inner == 0 || rest.size() <= 1 + inner || rest[1 + inner] != ']') return false;
    host = rest.substr(1, inner);
    after_host = inner + 2;
  }
  std::string_view port;
  if (after_host < rest.size() && rest[after_host] == ':') {
    const std::string_view tail = rest.substr(after_host + 1);
    port = tail.substr(0, RunLength(tail, IsDigit<char>));
  }
  if (out) *out = UrlFront{url.substr(0, scheme), host, port};
  return true;
}

}  // namespace corvane::vantor
