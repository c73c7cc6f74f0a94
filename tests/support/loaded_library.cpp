/*
 * Loads a shared library through the system's loader, with one implementation for Windows and one
 * for POSIX. The constructor either fills handle_ or leaves it null and sets error_. Lookup and
 * unloading test that handle, so after a failed load every lookup gives null.
 */
#include "support/loaded_library.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>

#include <cstring>
#endif

namespace corvane::vantor::support {

#ifdef _WIN32

LoadedLibrary::LoadedLibrary(const std::filesystem::path& file) : file_(file) {
  handle_ = ::LoadLibraryW(file.c_str());
  if (!handle_) error_ = "LoadLibraryW failed, error " + std::to_string(::GetLastError());
}

void LoadedLibrary::Unload() {
  // Clearing handle_ lets the destructor run after an explicit Unload() without releasing the
  // reference twice.
  if (handle_) ::FreeLibrary(static_cast<HMODULE>(handle_));
  handle_ = nullptr;
}

void* LoadedLibrary::FindAddress(const char* name) const {
  return handle_ ? reinterpret_cast<void*>(::GetProcAddress(static_cast<HMODULE>(handle_), name))
                 : nullptr;
}

bool LoadedLibrary::IsLoaded(const std::filesystem::path& file) {
  // Compares the file name alone, so a module of that name loaded from another folder also counts.
  return ::GetModuleHandleW(file.filename().c_str()) != nullptr;
}

const void* SystemLibraryAddress() { return ::GetModuleHandleW(L"kernel32.dll"); }

#else

LoadedLibrary::LoadedLibrary(const std::filesystem::path& file) : file_(file) {
  // RTLD_NOW makes an undefined symbol fail here, where error_ records it, not at a later call.
  handle_ = ::dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle_) error_ = ::dlerror();
}

void LoadedLibrary::Unload() {
  if (handle_) ::dlclose(handle_);
  handle_ = nullptr;
}

void* LoadedLibrary::FindAddress(const char* name) const {
  return handle_ ? ::dlsym(handle_, name) : nullptr;
}

bool LoadedLibrary::IsLoaded(const std::filesystem::path& file) {
  void* handle = ::dlopen(file.c_str(), RTLD_LAZY | RTLD_NOLOAD);
  if (!handle) return false;
  ::dlclose(handle);  // the reference RTLD_NOLOAD took
  return true;
}

const void* SystemLibraryAddress() { return reinterpret_cast<const void*>(&std::strlen); }

#endif

}  // namespace corvane::vantor::support
