// Process facts the other layers need without including system headers.
#pragma once

#include <cstdint>
#include <string>

namespace corvane::vantor {

int32_t CurrentProcessId();
uint64_t CurrentThreadId();  // the kernel thread id

// The library's own module, as ModuleFileName takes it: on Windows its module
// handle (recorded when the module is attached), on Linux the address of a
// function inside it.
const void* OwnModuleHandle();

}  // namespace corvane::vantor
