#include "platform/syslog_output.h"

#include <syslog.h>

namespace corvane::vantor {

void WriteSyslog(SyslogSeverity severity, std::string_view text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.remove_suffix(1);
  int priority = LOG_USER;
  switch (severity) {
    case SyslogSeverity::kError:
      priority |= LOG_ERR;
      break;
    case SyslogSeverity::kWarning:
      priority |= LOG_WARNING;
      break;
    default:
      priority |= LOG_INFO;
      break;
  }
  ::syslog(priority, "%.*s", static_cast<int>(text.size()), text.data());
}

}  // namespace corvane::vantor
