// Status codes as they appear in the HTTP client's log lines.
#pragma once

#include <cstdint>
#include <string>

#if __has_include("logging/log_msg_helper.h")
#include "logging/log_msg_helper.h"
#define VANTOR_TRANSPORT_HAS_LOG_MSG_HELPER 1
#endif

namespace corvane::vantor {

// "code[0xhex](NAME)" through the logging layer's renderer.
inline std::string StatusText(int32_t code) {
#ifdef VANTOR_TRANSPORT_HAS_LOG_MSG_HELPER
  return LogMsgHelper::GetMsg(code);
#else
  return std::to_string(code);
#endif
}

}  // namespace corvane::vantor
