// Logging from the exported functions. Their log lines name the exported
// function itself ("vtQuery"), also when a shared helper writes them, so the
// helpers take the function's name. Otherwise the same as VT_LOG.
#pragma once

#include <string>

#include "logging/log.h"

#define VT_API_LOG(named_log, level, function, ...)                                         \
  do {                                                                                      \
    const auto& vt_api_log_ref_ = (named_log);                                              \
    if (::corvane::vantor::log_detail::Enabled(vt_api_log_ref_, (level))) {                 \
      const std::string vt_api_log_msg_ = ::corvane::vantor::FormatLogMessage(__VA_ARGS__); \
      ::corvane::vantor::log_detail::Get(vt_api_log_ref_)                                   \
          ->Write((level), __FILE__, (function), __LINE__, vt_api_log_msg_);                \
    }                                                                                       \
  } while (0)
