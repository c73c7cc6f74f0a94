#include "config/wire_text.h"

#include <cstring>

#include "vantorlib.h"

namespace corvane::vantor {
namespace {

// The scan goes by the length of the view, so a NUL in the middle is found instead of ending the
// text.
template <typename Char>
bool AnyLineBreakOrNul(std::basic_string_view<Char> text) {
  for (const Char c : text) {
    if (c == Char('\r') || c == Char('\n') || c == Char('\0')) return true;
  }
  return false;
}

}  // namespace

bool HasLineBreakOrNul(std::wstring_view text) { return AnyLineBreakOrNul(text); }

bool HasControlCharacter(std::wstring_view text) {
  for (const wchar_t c : text) {
    const auto u = static_cast<uint32_t>(c);
    if (u < 0x20 || (u >= 0x7F && u <= 0x9F)) return true;
  }
  return false;
}
bool HasLineBreakOrNul(std::string_view text) { return AnyLineBreakOrNul(text); }

bool HasLineBreak(const char* text) noexcept { return text[std::strcspn(text, "\r\n")] != '\0'; }

// RefuseWireText accepts any characters for a key that is not listed, so a new string setting that
// is sent in a request has to be added here.
bool IsWireBoundKey(int32_t key) {
  switch (key) {
    case VTDL_CONFIG_KEY_SERVER_HOST:
    case VTDL_CONFIG_KEY_PROXY:
    case VTDL_CONFIG_KEY_PROXY_USERNAME:
    case VTDL_CONFIG_KEY_PROXY_PASSWORD:
    case VTDL_CONFIG_KEY_PRODUCT_USER_AGENT:
    case VTDL_CONFIG_KEY_ORIGIN_SERVER_HOST:
    case VTDL_CONFIG_KEY_PRODUCT_NAME:
    case VTDL_CONFIG_KEY_PRODUCT_VERSION:
    case VTDL_CONFIG_KEY_PRODUCT_BUILD_NUMBER:
    case VTDL_CONFIG_KEY_SERVER_GUID:
    case VTDL_CONFIG_KEY_CLIENT_GUID:
    case VTDL_CONFIG_KEY_TENANT_ID:
    case VTDL_CONFIG_KEY_CLP_ID:
      return true;
    default:
      return false;
  }
}

bool RefuseWireText(const CCNamedLog* log, int32_t key, const std::wstring& name,
                    std::wstring_view value, unsigned level) {
  if (!IsWireBoundKey(key) || !HasControlCharacter(value)) return false;
  if (HasLineBreakOrNul(value)) {
    VT_LOG(log, level, "Refused {0}: the value holds a CR, LF or NUL character", name);
  } else {
    VT_LOG(log, level, "Refused {0}: the value holds a control character", name);
  }
  return true;
}

}  // namespace corvane::vantor
