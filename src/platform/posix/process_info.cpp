/*
 * Supplies the process id, a thread id fetched once per thread, and an address inside this module
 * that identifies it to the dynamic linker.
 */
#include "platform/process_info.h"

#include <sys/syscall.h>
#include <unistd.h>

namespace corvane::vantor {

int32_t CurrentProcessId() { return static_cast<int32_t>(::getpid()); }

uint64_t CurrentThreadId() {
  thread_local const uint64_t tid = static_cast<uint64_t>(::syscall(SYS_gettid));
  return tid;
}

const void* OwnModuleHandle() { return reinterpret_cast<const void*>(&OwnModuleHandle); }

}  // namespace corvane::vantor
