/*
 * Turns a status code into text showing it in decimal, in hexadecimal and by name.
 */
#include "logging/log_msg_helper.h"

#include <fmt/format.h>

namespace corvane::vantor {

std::string LogMsgHelper::GetMsg(int32_t code) {
  const std::string_view name = ToString(static_cast<KRDStatus>(code));
  // The cast prints a negative code as its 32 bits: -1 gives ffffffff.
  return fmt::format("{0}[0x{1:x}]({2})", code, static_cast<uint32_t>(code),
                     name.empty() ? std::string_view("UNDEFINED ERROR") : name);
}

}  // namespace corvane::vantor
