#include "transport/header_text.h"

#include <limits>

#include "common/url_text.h"

namespace corvane::vantor {

namespace {

constexpr std::string_view kMaxAgePrefix = "cache-control: max-age=";
constexpr std::string_view kMask = "****";

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    if (Lower(text[i]) != Lower(prefix[i])) return false;
  }
  return true;
}

size_t FindNoCase(std::string_view text, std::string_view needle, size_t from) {
  if (needle.empty() || text.size() < needle.size()) return std::string_view::npos;
  for (size_t i = from; i + needle.size() <= text.size(); ++i) {
    if (StartsWithNoCase(text.substr(i), needle)) return i;
  }
  return std::string_view::npos;
}

// A match may start inside a longer name, so "Proxy-Authorization:" is covered too. The value runs
// to the line end, and the search resumes behind the mask, or behind the blanks when there is no
// value, so each round moves forward.
void MaskAuthorizationValues(std::string& text) {
  constexpr std::string_view kAuth = "authorization:";
  size_t pos = 0;
  while ((pos = FindNoCase(text, kAuth, pos)) != std::string::npos) {
    size_t value = pos + kAuth.size();
    while (value < text.size() && (text[value] == ' ' || text[value] == '\t')) ++value;
    size_t end = value;
    while (end < text.size() && text[end] != '\r' && text[end] != '\n') ++end;
    if (end > value) text.replace(value, end - value, kMask);
    pos = value + (end > value ? kMask.size() : 0);
  }
}

}  // namespace

bool ParseMaxAgeHeader(std::string_view line, int64_t* max_age) {
  if (line.size() <= kMaxAgePrefix.size() || !StartsWithNoCase(line, kMaxAgePrefix)) return false;
  std::string_view rest = line.substr(kMaxAgePrefix.size());
  size_t i = 0;
  while (i < rest.size() && (rest[i] == ' ' || (rest[i] >= '\t' && rest[i] <= '\r'))) ++i;
  bool negative = false;
  if (i < rest.size() && (rest[i] == '+' || rest[i] == '-')) {
    negative = rest[i] == '-';
    ++i;
  }
  int64_t value = 0;
  // One past the 32-bit maximum, so -2147483648 still comes out exactly. Once value reaches this
  // limit, further digits are skipped and the 64-bit number cannot overflow: 99999999999 stops at
  // 9999999999 and is clamped to 2147483647.
  constexpr int64_t kLimit = static_cast<int64_t>(std::numeric_limits<int32_t>::max()) + 1;
  for (; i < rest.size() && rest[i] >= '0' && rest[i] <= '9'; ++i) {
    if (value < kLimit) value = value * 10 + (rest[i] - '0');
  }
  if (negative) value = -value;
  if (value > std::numeric_limits<int32_t>::max()) value = std::numeric_limits<int32_t>::max();
  if (value < std::numeric_limits<int32_t>::min()) value = std::numeric_limits<int32_t>::min();
  if (max_age) *max_age = value;
  return true;
}

HeaderLineInfo ReadHeaderLine(std::string_view line) {
  HeaderLineInfo info;
  // Each response (a redirect, a proxy's answer, the final answer) starts
  // with its status line.
  info.starts_response = StartsWithNoCase(line, "HTTP/");
  info.has_max_age = ParseMaxAgeHeader(line, &info.max_age);
  if (line.size() > 2 && StartsWithNoCase(line, "X-")) {
    std::string_view trimmed = line;
    while (!trimmed.empty() && (trimmed.back() == '\r' || trimmed.back() == '\n')) {
      trimmed.remove_suffix(1);
    }
    // This is a view into the caller's line and is valid only as long as that buffer.
    info.service_header = trimmed;
  }
  return info;
}

std::string MaskSecrets(std::string_view text, const std::vector<std::string>& secrets) {
  std::string out(text);
  for (const std::string& secret : secrets) {
    if (secret.empty()) continue;
    size_t pos = 0;
    while ((pos = out.find(secret, pos)) != std::string::npos) {
      out.replace(pos, secret.size(), kMask);
      pos += kMask.size();
    }
  }
  MaskAuthorizationValues(out);
  return MaskUserInfo(out);
}

bool IsSingleLineText(std::string_view text) {
  // The explicit length 3 makes the NUL part of the set; without it the view would end before the
  // NUL.
  return text.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

}  // namespace corvane::vantor
