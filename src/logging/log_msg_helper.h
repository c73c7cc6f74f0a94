// Renders internal (KRD_) status codes for log lines.
#pragma once

#include <cstdint>
#include <string>

#include "common/krd_status.h"

namespace corvane::vantor {

class LogMsgHelper {
 public:
  // "<code>[0x<hex>](<name>)", e.g. "65537[0x10001](KRD_OPEN_FAIL)"; an
  // unknown code gives "(UNDEFINED ERROR)" as its name. The hexadecimal is
  // lower case, without leading zeros, of the code's 32 bits. UTF-8 text,
  // ready to be a VT_LOG argument. The number may be any code a log line
  // shows in this form, a libcurl one included.
  static std::string GetMsg(int32_t code);
  static std::string GetMsg(KRDStatus status) { return GetMsg(format_as(status)); }
};

}  // namespace corvane::vantor
