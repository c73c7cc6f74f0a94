// What the operating system is doing with the library's own module, for the
// code that runs while it is unloaded, and a way to keep it loaded.
//
// On Windows the static destructors of a DLL run inside its DllMain detach,
// under the loader lock: nothing there may wait for a thread or a lock
// another thread may hold, nor load or free a library. At a process's end
// (the detach's reserved argument non-null) the other threads have already
// been ended wherever they were, and a lock one of them held stays held. On
// Linux static destructors run as ordinary code (exit, dlclose).
#pragma once

namespace corvane::vantor {

enum class ModuleUnload {
  kNone,           // not inside an operating-system detach (always so on Linux)
  kLibraryDetach,  // inside the detach of a library unload; the process goes on
  kProcessDetach,  // inside the detach at the process's end
};

// The detach under way, as the platform recorded it when the detach began.
ModuleUnload CurrentModuleUnload() noexcept;

// Takes one reference to the library's own module, so that a host's unload
// (FreeLibrary, dlclose) does not unmap code that the library's threads still
// run. False when no reference could be taken (the layers linked into a
// program: a program is never unloaded). Never called from a detach.
bool HoldOwnModule() noexcept;
// Gives back one reference taken by HoldOwnModule. The caller's own
// reference (a host calling in holds one) keeps the module loaded meanwhile.
void ReleaseOwnModule() noexcept;

// Called as each thread of the process ends, where the system tells the
// module of it (Windows: DLL_THREAD_DETACH, under the loader lock, so the
// hook may only free the ending thread's own state). Libraries linked into
// a DLL statically rely on it to free their per-thread state, as their own
// DLL's entry point would. Where the C library's thread-exit destructors do
// that (Linux) it is never called. Null for none.
using ThreadEndHook = void (*)() noexcept;
void SetThreadEndHook(ThreadEndHook hook) noexcept;

}  // namespace corvane::vantor
