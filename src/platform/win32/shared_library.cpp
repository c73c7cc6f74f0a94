#include "platform/shared_library.h"

#include <windows.h>

#include <string_view>

#include "platform/code_page.h"
#include "platform/win32/win_file.h"

namespace corvane::vantor {
namespace {

void TakeError(std::string* error) {
  if (error) *error = win32::WindowsErrorText(::GetLastError());
}

bool IsPath(std::string_view name) { return name.find_first_of("/\\:") != std::string_view::npos; }

}  // namespace

void* LoadSharedLibrary(const char* name, std::string* error) {
  if (!name) {
    if (error) *error = win32::WindowsErrorText(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  // Never the current directory or PATH: a bare name is looked for in the
  // application's folder, the system folder and the folders added for DLLs;
  // a path loads that file, its own dependencies found beside it first.
  DWORD flags = LOAD_LIBRARY_SEARCH_DEFAULT_DIRS;
  std::wstring file = win32::OsPath(name);
  if (IsPath(name)) {
    const DWORD needed = ::GetFullPathNameW(file.c_str(), 0, nullptr, nullptr);
    std::wstring full(needed, L'\0');
    const DWORD n = needed ? ::GetFullPathNameW(file.c_str(), needed, full.data(), nullptr) : 0;
    if (n > 0 && n < needed) {
      full.resize(n);
      file = std::move(full);
    }
    flags |= LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR;
  }
  HMODULE library = ::LoadLibraryExW(file.c_str(), nullptr, flags);
  if (!library) TakeError(error);
  return reinterpret_cast<void*>(library);
}

void* FindSharedLibrarySymbol(void* library, const char* symbol, std::string* error) {
  FARPROC address = ::GetProcAddress(static_cast<HMODULE>(library), symbol);
  if (!address) TakeError(error);
  return reinterpret_cast<void*>(address);
}

}  // namespace corvane::vantor
