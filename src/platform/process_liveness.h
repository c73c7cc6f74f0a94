// Whether another process still exists, for taking back what a dead process
// left held in memory shared between processes.
#pragma once

#include <cstdint>

namespace corvane::vantor {

// True only when the system says no process with id `pid` is running: none
// exists, it has ended and only waits to be reaped (a zombie on Linux, a
// process object kept by open handles on Windows), or the id cannot be one.
// False when it runs (whoever owns it) or the question cannot be answered.
bool ProcessIsGone(int32_t pid) noexcept;

}  // namespace corvane::vantor
