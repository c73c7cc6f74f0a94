#include "platform/process_info.h"

#include <windows.h>

namespace corvane::vantor {

// OwnModuleHandle lives with DllMain (module_events.cpp), which records it.

int32_t CurrentProcessId() { return static_cast<int32_t>(::GetCurrentProcessId()); }

uint64_t CurrentThreadId() { return static_cast<uint64_t>(::GetCurrentThreadId()); }

}  // namespace corvane::vantor
