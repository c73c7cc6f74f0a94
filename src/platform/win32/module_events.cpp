// The DLL's entry point, the module handle it records, and the detach kind
// the static destructors ask for. DllMain only records: it creates, waits
// for and joins no thread and loads or frees no library. It does not call
// DisableThreadLibraryCalls: the library's per-thread objects (thread slots,
// hazard records, kept records) are destroyed at each thread's detach, which
// that call would suppress along with the thread notifications.
#include "platform/module_events.h"

#include <windows.h>

#include <atomic>

#include "platform/process_info.h"

extern "C" IMAGE_DOS_HEADER __ImageBase;  // the image this code is linked into

namespace corvane::vantor {
namespace {

std::atomic<HMODULE> g_module{nullptr};
std::atomic<ModuleUnload> g_unload{ModuleUnload::kNone};
std::atomic<ThreadEndHook> g_thread_end{nullptr};

using ShutdownProbe = BOOLEAN(WINAPI*)();

// The loader's own answer to "is the process ending?", for a detach that
// reached the static destructors before DllMain (another C runtime's order).
bool ProcessShutdownInProgress() noexcept {
  const HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
  if (ntdll == nullptr) return false;
  const auto probe = reinterpret_cast<ShutdownProbe>(
      reinterpret_cast<void*>(::GetProcAddress(ntdll, "RtlDllShutdownInProgress")));
  return probe != nullptr && probe() != FALSE;
}

}  // namespace

const void* OwnModuleHandle() {
  // Recorded at attach; before that (static constructors) and in a program
  // that links the layers itself, the image this code is part of.
  const HMODULE module = g_module.load(std::memory_order_acquire);
  return module != nullptr ? static_cast<const void*>(module) : &__ImageBase;
}

ModuleUnload CurrentModuleUnload() noexcept {
  const ModuleUnload recorded = g_unload.load(std::memory_order_acquire);
  if (recorded != ModuleUnload::kNone) return recorded;
  return ProcessShutdownInProgress() ? ModuleUnload::kProcessDetach : ModuleUnload::kNone;
}

bool HoldOwnModule() noexcept {
  HMODULE module = nullptr;
  return ::GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS,
                              static_cast<LPCWSTR>(OwnModuleHandle()), &module) != FALSE;
}

void SetThreadEndHook(ThreadEndHook hook) noexcept {
  g_thread_end.store(hook, std::memory_order_release);
}

void ReleaseOwnModule() noexcept {
  ::FreeLibrary(static_cast<HMODULE>(const_cast<void*>(OwnModuleHandle())));
}

}  // namespace corvane::vantor

// The C runtime's entry point calls this after the static constructors at
// attach and before the static destructors at detach.
extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved) {
  using corvane::vantor::ModuleUnload;
  switch (reason) {
    case DLL_PROCESS_ATTACH:
      corvane::vantor::g_module.store(instance, std::memory_order_release);
      break;
    case DLL_PROCESS_DETACH:
      // reserved is non-null when the process is ending, null for FreeLibrary
      // (or a failed load).
      corvane::vantor::g_unload.store(
          reserved != nullptr ? ModuleUnload::kProcessDetach : ModuleUnload::kLibraryDetach,
          std::memory_order_release);
      break;
    case DLL_THREAD_DETACH:
      if (const auto hook = corvane::vantor::g_thread_end.load(std::memory_order_acquire)) hook();
      break;
    default:
      break;
  }
  return TRUE;
}
