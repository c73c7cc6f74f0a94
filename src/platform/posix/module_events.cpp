#include "platform/module_events.h"

#include <dlfcn.h>

#include <atomic>

#include "platform/process_info.h"

namespace corvane::vantor {
namespace {

// The handle the held references were taken through (one dlopen each).
std::atomic<void*> g_own_handle{nullptr};

}  // namespace

ModuleUnload CurrentModuleUnload() noexcept { return ModuleUnload::kNone; }

bool HoldOwnModule() noexcept {
  Dl_info info{};
  if (::dladdr(OwnModuleHandle(), &info) == 0 || info.dli_fname == nullptr) return false;
  // RTLD_NOLOAD: only a module already loaded under that name gains a
  // reference; a program's own name finds nothing.
  void* handle = ::dlopen(info.dli_fname, RTLD_LAZY | RTLD_NOLOAD);
  if (handle == nullptr) return false;
  g_own_handle.store(handle, std::memory_order_relaxed);
  return true;
}

void ReleaseOwnModule() noexcept {
  if (void* handle = g_own_handle.load(std::memory_order_relaxed)) ::dlclose(handle);
}

void SetThreadEndHook(ThreadEndHook) noexcept {}

}  // namespace corvane::vantor
