// The process id without a system call per use.
#pragma once

#include <cstdint>

namespace corvane::vantor {

// getpid(), remembered; a forked child asks again.
int32_t CachedProcessId() noexcept;

}  // namespace corvane::vantor
