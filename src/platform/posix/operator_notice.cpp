/*
 * Sends a notice to syslog as a user-level error, with trailing line breaks removed first.
 */
#include "platform/operator_notice.h"

#include <syslog.h>

namespace corvane::vantor {

void WriteOperatorNotice(std::string_view text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.remove_suffix(1);
  ::syslog(LOG_USER | LOG_ERR, "%.*s", static_cast<int>(text.size()), text.data());
}

}  // namespace corvane::vantor
