#include "platform/pid_cache.h"

#include <windows.h>

namespace corvane::vantor {

// A process's id never changes on Windows (there is no fork), and reading it
// is a load from the thread's own block.
int32_t CachedProcessId() noexcept { return static_cast<int32_t>(GetCurrentProcessId()); }

}  // namespace corvane::vantor
