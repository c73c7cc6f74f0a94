#include "platform/pid_cache.h"

#include <pthread.h>
#include <unistd.h>

#include <atomic>

namespace corvane::vantor {
namespace {

// Process-wide: it caches the process's own id (forgotten in a forked child).
std::atomic<int32_t> g_pid{0};

void ForgetInChild() { g_pid.store(0, std::memory_order_relaxed); }

}  // namespace

int32_t CachedProcessId() noexcept {
  int32_t pid = g_pid.load(std::memory_order_relaxed);
  if (pid != 0) return pid;
  [[maybe_unused]] static const bool registered =
      (::pthread_atfork(nullptr, nullptr, &ForgetInChild) == 0);
  pid = static_cast<int32_t>(::getpid());
  g_pid.store(pid, std::memory_order_relaxed);
  return pid;
}

}  // namespace corvane::vantor
