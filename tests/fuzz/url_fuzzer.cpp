// Feeds arbitrary bytes to the URL splitting behind the HTTP client's DNS
// retry (service URLs and proxy settings) and to the masking of user
// information in texts bound for the log.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/url_text.h"

using namespace corvane::vantor;

namespace {

bool HostChar(char c, bool ipv6) {
  const bool word =
      (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
  return word || (ipv6 ? c == ':' : (c == '.' || c == '-'));
}

void CheckSplit(std::string_view url, bool scheme_optional) {
  UrlParts parts;
  if (!SplitUrl(url, scheme_optional, parts)) return;
  if (parts.host.empty()) __builtin_trap();
  if (parts.host.data() < url.data() ||
      parts.host.data() + parts.host.size() > url.data() + url.size()) {
    __builtin_trap();
  }
  const bool ipv6 = parts.host.data() > url.data() && parts.host.data()[-1] == '[';
  for (char c : parts.host) {
    if (!HostChar(c, ipv6)) __builtin_trap();
  }
  if (!scheme_optional && parts.scheme.empty()) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  CheckSplit(input, false);
  CheckSplit(input, true);

  const std::string masked = MaskUrlUserInfo(input);
  if (MaskUrlUserInfo(masked) != masked) __builtin_trap();
  const std::string address = MaskUserInfo(input);
  if (MaskUserInfo(address) != address) __builtin_trap();
  const std::wstring wide(input.begin(), input.end());
  const std::wstring wide_masked = MaskUserInfo(wide);
  if (wide_masked != std::wstring(address.begin(), address.end())) __builtin_trap();

  // User information the splitter sees is what the log mask hides: the URL
  // keeps its host and port, and its user information reads "****".
  UrlParts before;
  if (SplitUrl(input, false, before) && before.has_user_info) {
    const size_t start = before.scheme.size() + 3;
    const size_t end = input.find_first_of(std::string_view("/?#\r\n\0", 6), start);
    const bool one_line = end == std::string_view::npos || input[end] == '/' || input[end] == '?' ||
                          input[end] == '#';
    UrlParts after;
    if (one_line) {
      if (!SplitUrl(masked, false, after)) __builtin_trap();
      if (after.host != before.host || after.has_port != before.has_port ||
          after.port != before.port) {
        __builtin_trap();
      }
      const std::string_view user_info = std::string_view(masked).substr(start);
      if (user_info.substr(0, 5) != "****@" && user_info.substr(0, 1) != "@") __builtin_trap();
    }
  }
  return 0;
}
