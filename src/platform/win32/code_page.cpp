/*
 * Converts text between UTF-16 and the process's ANSI code page, and tells whether a text would
 * survive the trip. When that code page is UTF-8, the work goes to the UTF-8 helpers instead.
 * Otherwise each conversion calls the system twice, first for the size and then to fill a string
 * of that size. If the sizing call fails, the result is one question mark per input unit, not an
 * empty string.
 */
#include "platform/code_page.h"

#include <windows.h>

#include <climits>

namespace corvane::vantor {
namespace {

bool AnsiIsUtf8() { return ::GetACP() == CP_UTF8; }

// WC_NO_BEST_FIT_CHARS: a character the code page lacks becomes '?', never
// a look-alike ("ü" never turns into "u"). Some code pages take no flags.
int ToAnsi(std::wstring_view text, char* out, int size, BOOL* used_default) {
  const int n = static_cast<int>(text.size());
  int written = ::WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, text.data(), n, out, size, "?",
                                      used_default);
  // The error code is read only after a zero result, because a successful call may leave an older
  // one standing.
  if (written == 0 && ::GetLastError() == ERROR_INVALID_FLAGS) {
    written = ::WideCharToMultiByte(CP_ACP, 0, text.data(), n, out, size, "?", used_default);
  }
  return written;
}

}  // namespace

std::string WideToAnsi(std::wstring_view text) {
  if (text.empty()) return {};
  // The system call counts in int; a quarter of INT_MAX leaves room for four output bytes per
  // UTF-16 unit.
  if (AnsiIsUtf8() || text.size() > INT_MAX / 4) return WideToUtf8(text);
  const int size = ToAnsi(text, nullptr, 0, nullptr);
  if (size <= 0) return std::string(text.size(), '?');
  std::string out(static_cast<size_t>(size), '\0');
  ToAnsi(text, out.data(), size, nullptr);
  return out;
}

std::wstring AnsiToWide(std::string_view text) {
  if (text.empty()) return {};
  if (AnsiIsUtf8() || text.size() > INT_MAX) return Utf8ToWide(text);
  const int n = static_cast<int>(text.size());
  const int size = ::MultiByteToWideChar(CP_ACP, 0, text.data(), n, nullptr, 0);
  if (size <= 0) return std::wstring(text.size(), L'?');
  std::wstring out(static_cast<size_t>(size), L'\0');
  ::MultiByteToWideChar(CP_ACP, 0, text.data(), n, out.data(), size);
  return out;
}

bool IsAnsiRepresentable(std::wstring_view text) {
  if (text.empty()) return true;
  // UTF-8 holds every character; only a lone surrogate does not survive.
  if (AnsiIsUtf8()) return Utf8ToWide(WideToUtf8(text)) == text;
  if (text.size() > INT_MAX / 4) return false;
  BOOL used_default = FALSE;
  // Sizing alone still reports whether the default character was needed. A '?' already in the text
  // does not set the flag, so it counts as representable.
  return ToAnsi(text, nullptr, 0, &used_default) > 0 && !used_default;
}

}  // namespace corvane::vantor
