// The system log, standing in for a debugger's output window: where the
// logger sends its own diagnostics when asked to.
#pragma once

#include <string_view>

namespace corvane::vantor {

enum class SyslogSeverity { kInfo, kWarning, kError };

// Sends one message to the system log (facility user). A trailing line feed
// is dropped; the process's syslog identity is left as the host set it.
void WriteSyslog(SyslogSeverity severity, std::string_view text);

}  // namespace corvane::vantor
