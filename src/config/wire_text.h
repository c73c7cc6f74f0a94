// Texts that reach a request line or a header (the URL, the user agent, the
// proxy settings, the headers the workers add) must not hold CR, LF or NUL:
// one of them would end the line early and let the text add lines of its own.
// The settings that go there refuse every other control character too (TAB,
// VT, FF, ESC, DEL, the C1 range): none has a place in a host name, a user
// agent or a header value, and a server or proxy may read them as separators.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "logging/log.h"

namespace corvane::vantor {

// True when `text` holds a CR, LF or NUL.
bool HasLineBreakOrNul(std::wstring_view text);
// True when a NUL-terminated text holds a CR or LF before its end.
bool HasLineBreak(const char* text) noexcept;
bool HasLineBreakOrNul(std::string_view text);

// True for the string keys whose values go into a request line or a header.
bool IsWireBoundKey(int32_t key);

// True when `text` holds a control character: U+0000 to U+001F, U+007F
// (DEL) or U+0080 to U+009F.
bool HasControlCharacter(std::wstring_view text);

// True when `key` is wire-bound and `value` holds a control character; then
// logs at `level` that the setting `name` was refused (the value itself is not
// logged).
bool RefuseWireText(const CCNamedLog* log, int32_t key, const std::wstring& name,
                    std::wstring_view value, unsigned level);

}  // namespace corvane::vantor
