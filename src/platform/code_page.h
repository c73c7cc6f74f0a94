// Conversions between wide text (wchar_t, UTF-32 here) and narrow text.
//
// "ANSI" text is in the codeset of the process's LC_CTYPE locale, or UTF-8
// when that locale is the plain C/POSIX one. A character the codeset cannot
// represent becomes '?'. The library never changes the locale itself.
#pragma once

#include <string>
#include <string_view>

namespace corvane::vantor {

std::string WideToUtf8(std::wstring_view text);
std::wstring Utf8ToWide(std::string_view text);  // invalid sequences become U+FFFD

std::string WideToAnsi(std::wstring_view text);
std::wstring AnsiToWide(std::string_view text);

// True when every character of `text` is representable in the ANSI codeset.
bool IsAnsiRepresentable(std::wstring_view text);

}  // namespace corvane::vantor
