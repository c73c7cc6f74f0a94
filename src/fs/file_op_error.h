// The error record the file-system operations fill.
//
// The platform layer below reports std::error_code; this record is where
// the file-system facade turns one into the number its callers log
// ("error code:{0}") and compare with 0: the error code's value, or for the
// operations that report the runtime library's errno, that errno
// (RuntimeErrno), so a log line reads the same on every platform. Only the
// facade (and Set(std::error_code)) fills it.
#pragma once

#include <cstdint>
#include <string>
#include <system_error>

#include "platform/code_page.h"

namespace FileSystem {

struct FileOpError {
  int32_t code = 0;     // 0 for success, else the error's value (errno, or a Windows error code)
  std::string message;  // the error's text
  std::wstring wide_message;  // message in wide text, filled by WideMessage()

  void Clear() {
    code = 0;
    message.clear();
    wide_message.clear();
  }
  void Set(int32_t error_code, std::string text) {
    code = error_code;
    message = std::move(text);
    wide_message.clear();
  }
  void Set(const std::error_code& ec) { Set(ec.value(), ec ? ec.message() : std::string()); }

  // Decodes the message with the ANSI code page (once) and returns it.
  const std::wstring& WideMessage() {
    if (wide_message.empty() && !message.empty()) {
      wide_message = corvane::vantor::AnsiToWide(message);
    }
    return wide_message;
  }
};

}  // namespace FileSystem
