// Where the logger sends its own diagnostics when asked to: the system log on
// Linux (standing in for a debugger's output window), the debugger's output
// (OutputDebugStringW) on Windows.
#pragma once

#include <string_view>

namespace corvane::vantor {

enum class SyslogSeverity { kInfo, kWarning, kError };

// Sends one message (UTF-8). A trailing line feed is dropped. Linux: facility
// user at the severity's priority; the process's syslog identity is left as
// the host set it. Windows: the text alone, the severity being in it.
void WriteSyslog(SyslogSeverity severity, std::string_view text);

}  // namespace corvane::vantor
