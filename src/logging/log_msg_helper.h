// Renders internal (KRD_) status codes for log lines.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>

namespace corvane::vantor {

class LogMsgHelper {
 public:
  // The process-wide instance, built on first use.
  static const LogMsgHelper& Instance();

  // "<code>[0x<hex>](<name>)", e.g. "65537[0x10001](KRD_OPEN_FAIL)"; an
  // unknown code gives "(UNDEFINED ERROR)" as its name. The hexadecimal is
  // lower case, without leading zeros, of the code's 32 bits. UTF-8 text,
  // ready to be a VT_LOG argument.
  static std::string GetMsg(int32_t code);

  // The name alone, or empty for an unknown code.
  std::string_view Name(int32_t code) const;

 private:
  LogMsgHelper();
  std::unordered_map<int32_t, std::string_view> names_;
};

}  // namespace corvane::vantor
