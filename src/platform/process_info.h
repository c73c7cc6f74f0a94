// Process facts the other layers need without including system headers.
#pragma once

#include <cstdint>
#include <string>

namespace corvane::vantor {

int32_t CurrentProcessId();
uint64_t CurrentThreadId();  // the kernel thread id

// Address of a function inside this library, used as its "module handle".
const void* OwnModuleHandle();

}  // namespace corvane::vantor
