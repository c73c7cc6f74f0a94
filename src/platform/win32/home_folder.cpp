/*
 * Finds the user's profile folder from the process token, or from USERPROFILE when that gives
 * nothing, and returns it as UTF-8, empty if both fail.
 */
#include "platform/home_folder.h"

#include <windows.h>
// After windows.h, which it needs.
#include <userenv.h>

#include <vector>

#include "platform/code_page.h"

namespace corvane::vantor {
namespace {

std::wstring ProfileFolder() {
  HANDLE token = nullptr;
  if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) return {};
  // The first call has no buffer and serves only to set the needed size.
  DWORD size = 0;
  ::GetUserProfileDirectoryW(token, nullptr, &size);
  std::wstring folder;
  if (size > 0) {
    std::vector<wchar_t> buffer(size);
    if (::GetUserProfileDirectoryW(token, buffer.data(), &size)) folder = buffer.data();
  }
  ::CloseHandle(token);
  return folder;
}

std::wstring Variable(const wchar_t* name) {
  const DWORD size = ::GetEnvironmentVariableW(name, nullptr, 0);
  if (size == 0) return {};
  std::vector<wchar_t> buffer(size);
  const DWORD n = ::GetEnvironmentVariableW(name, buffer.data(), size);
  // The first count includes the terminator, the second does not: "C:\a" gives 5, then 4. A value
  // that grew in between makes n reach `size` and is dropped.
  return n > 0 && n < size ? std::wstring(buffer.data(), n) : std::wstring();
}

}  // namespace

std::string HomeFolder() {
  std::wstring folder = ProfileFolder();
  if (folder.empty()) folder = Variable(L"USERPROFILE");
  return WideToUtf8(folder);
}

}  // namespace corvane::vantor
