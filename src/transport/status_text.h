// Status codes as they appear in the HTTP client's log lines.
#pragma once

#include <cstdint>
#include <string>

#include "logging/log_msg_helper.h"

namespace corvane::vantor {

// "code[0xhex](NAME)", UTF-8, through the logging layer's renderer.
inline std::string StatusText(int32_t code) { return LogMsgHelper::GetMsg(code); }
inline std::string StatusText(KRDStatus status) { return LogMsgHelper::GetMsg(status); }

}  // namespace corvane::vantor
