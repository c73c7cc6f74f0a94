#include "platform/syslog_output.h"

#include <windows.h>

#include <string>

namespace corvane::vantor {

// Windows has no system log a program writes plain lines to (the Event Log
// wants a registered message source); the debugger's output is where this
// library's own diagnostics go, as DebugView and debuggers show them. The
// severity is in the text already.
void WriteSyslog(SyslogSeverity severity, std::string_view text) {
  (void)severity;
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.remove_suffix(1);
  if (text.size() > 0x7FFFFFF0u) text = text.substr(0, 0x7FFFFFF0u);
  const int length = static_cast<int>(text.size());
  const int wide_length =
      MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), length, nullptr, 0);
  if (length == 0 || wide_length <= 0) {
    // Not UTF-8: the bytes as they are, in the ANSI code page's reading.
    OutputDebugStringA(std::string(text).c_str());
    return;
  }
  std::wstring wide(static_cast<size_t>(wide_length), L'\0');
  MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), length, wide.data(), wide_length);
  OutputDebugStringW(wide.c_str());
}

}  // namespace corvane::vantor
