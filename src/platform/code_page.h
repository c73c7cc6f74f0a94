// Conversions between wide text and narrow text.
//
// Wide text is UTF-32 where wchar_t has 32 bits (POSIX) and UTF-16 where it
// has 16 (Windows): a character beyond U+FFFF is one surrogate pair there, and
// no conversion cuts a pair. Invalid input (a lone surrogate, a malformed
// UTF-8 sequence) becomes U+FFFD.
//
// "ANSI" text is in the process's ANSI code page on Windows; on POSIX in the
// codeset of the process's LC_CTYPE locale, or UTF-8 when that locale is the
// plain C/POSIX one. A character the code page cannot represent becomes '?'
// (never a look-alike). The library never changes the locale itself.
#pragma once

#include <string>
#include <string_view>

namespace corvane::vantor {

std::string WideToUtf8(std::wstring_view text);
std::wstring Utf8ToWide(std::string_view text);  // invalid sequences become U+FFFD

std::string WideToAnsi(std::wstring_view text);
std::wstring AnsiToWide(std::string_view text);

// True when every character of `text` is representable in the ANSI code page.
bool IsAnsiRepresentable(std::wstring_view text);

}  // namespace corvane::vantor
