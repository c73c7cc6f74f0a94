// A scope object that traces entry to and exit from a function at TRACE.
//
//   VT_TRACE_FUNCTION(logger_);
//
// writes ">>>" where it stands and "<<<" when the scope is left by any path,
// each only when TRACE lines are being written. Both lines show the
// namespace-qualified function name and the file and line of the
// VT_TRACE_FUNCTION.
#pragma once

#include <string_view>

#include "logging/log.h"

namespace corvane::vantor {

class FunctionTracer {
 public:
  // `log` (null: no lines) must outlive the tracer.
  FunctionTracer(const CCNamedLog* log, const char* file, int line, const char* pretty_function);
  ~FunctionTracer();
  FunctionTracer(const FunctionTracer&) = delete;
  FunctionTracer& operator=(const FunctionTracer&) = delete;

 private:
  const CCNamedLog* log_;
  const char* file_;
  int line_;
  std::string_view function_;
};

}  // namespace corvane::vantor

#define VT_TRACE_FUNCTION_CONCAT2(a, b) a##b
#define VT_TRACE_FUNCTION_CONCAT(a, b) VT_TRACE_FUNCTION_CONCAT2(a, b)
#define VT_TRACE_FUNCTION(named_log)                                                         \
  ::corvane::vantor::FunctionTracer VT_TRACE_FUNCTION_CONCAT(vt_function_tracer_, __LINE__)( \
      ::corvane::vantor::log_detail::Get(named_log), __FILE__, __LINE__, __PRETTY_FUNCTION__)
