#include "platform/module_path.h"

#include <windows.h>

#include <string>

namespace corvane::vantor {
namespace {

// GetModuleFileNameW into a buffer that grows until the name fits (it
// truncates silently, returning the buffer's size, when it does not).
DWORD FullModuleFileName(HMODULE module, std::wstring* out) {
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = ::GetModuleFileNameW(module, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (n == 0) return ::GetLastError();
    if (n < buffer.size()) {
      buffer.resize(n);
      *out = std::move(buffer);
      return ERROR_SUCCESS;
    }
    if (buffer.size() >= 32768) return ERROR_INSUFFICIENT_BUFFER;  // the longest path there is
    buffer.resize(buffer.size() * 2);
  }
}

}  // namespace

std::error_code ModuleFileName(const void* address_in_module, std::filesystem::path* out) {
  HMODULE module = nullptr;  // null: the executable
  if (address_in_module != nullptr &&
      !::GetModuleHandleExW(
          GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
          static_cast<LPCWSTR>(address_in_module), &module)) {
    return {static_cast<int>(::GetLastError()), std::system_category()};
  }
  std::wstring name;
  const DWORD error = FullModuleFileName(module, &name);
  if (error != ERROR_SUCCESS) return {static_cast<int>(error), std::system_category()};
  *out = std::filesystem::path(std::move(name));
  return {};
}

}  // namespace corvane::vantor
