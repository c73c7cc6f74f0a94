#include "transport/curl_callbacks.h"

#include <cctype>
#include <cstring>
#include <limits>

#include "platform/code_page.h"

namespace corvane::vantor {

namespace {

constexpr std::string_view kMaxAgePrefix = "cache-control: max-age=";
constexpr std::string_view kMask = "****";

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(text[i])) !=
        std::tolower(static_cast<unsigned char>(prefix[i]))) {
      return false;
    }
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
  return out;
}

size_t CurlHeaderCallback(char* data, size_t size, size_t count, void* context) {
  const size_t total = size * count;
  auto* ctx = static_cast<HeaderCallbackContext*>(context);
  if (!data || !ctx) return total;
  const std::string_view line(data, total);

  // Each response (a redirect, a proxy's answer, the final answer) starts
  // with its status line: only the last response's max-age counts.
  if (StartsWithNoCase(line, "HTTP/")) ctx->max_age = 0;
  int64_t max_age = 0;
  if (ParseMaxAgeHeader(line, &max_age)) ctx->max_age = max_age;

  if (ctx->verbose && line.size() > 2 && StartsWithNoCase(line, "X-") &&
      log_detail::Enabled(ctx->logger, VT_DEBUG)) {
    std::string_view trimmed = line;
    while (!trimmed.empty() && (trimmed.back() == '\r' || trimmed.back() == '\n')) {
      trimmed.remove_suffix(1);
    }
    VT_LOG(ctx->logger, VT_DEBUG, "[X_HEADER] {0}", AnsiToWide(trimmed));
  }
  return total;
}

size_t CurlWriteCallback(char* data, size_t size, size_t count, void* body) {
  const size_t total = size * count;
  if (body && data && total) {
    auto* vec = static_cast<std::vector<uint8_t>*>(body);
    vec->insert(vec->end(), reinterpret_cast<const uint8_t*>(data),
                reinterpret_cast<const uint8_t*>(data) + total);
  }
  return total;
}

int CurlDebugCallback(CURL* handle, curl_infotype type, char* data, size_t size, void* context) {
  (void)handle;
  if (type != CURLINFO_TEXT || !data || size < 2) return 0;
  auto* ctx = static_cast<DebugCallbackContext*>(context);
  if (!ctx || !log_detail::Enabled(ctx->logger, VT_DEBUG)) return 0;
  const std::string masked = MaskSecrets(std::string_view(data, size - 1), ctx->secrets);
  VT_LOG(ctx->logger, VT_DEBUG, "[CURL_LOG] {0}", AnsiToWide(masked));
  return 0;
}

int CurlXferInfoCallback(void* terminate_flag, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  const auto* flag = static_cast<const std::atomic<bool>*>(terminate_flag);
  return (flag && flag->load(std::memory_order_relaxed)) ? 1 : 0;
}

}  // namespace corvane::vantor
