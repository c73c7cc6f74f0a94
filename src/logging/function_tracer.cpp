/*
 * Writes one TRACE line on construction and one on destruction, testing the level separately each
 * time, so a level changed while the scope runs can leave an entry line without its exit line.
 */
#include "logging/function_tracer.h"

#include "logging/log_line.h"

namespace corvane::vantor {

FunctionTracer::FunctionTracer(const CCNamedLog* log, const char* file, int line,
                               const char* pretty_function)
    : log_(log),
      file_(file),
      line_(line),
      function_(QualifiedFunctionName(pretty_function ? pretty_function : "", false)) {
  if (log_ && log_->IsLevelEnabled(VT_TRACE))
    log_->WriteAs(VT_TRACE, file_, function_, line_, ">>>");
}

FunctionTracer::~FunctionTracer() {
  if (log_ && log_->IsLevelEnabled(VT_TRACE))
    log_->WriteAs(VT_TRACE, file_, function_, line_, "<<<");
}

}  // namespace corvane::vantor
