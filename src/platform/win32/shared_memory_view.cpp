#include "platform/shared_memory_view.h"

#include <aclapi.h>
#include <windows.h>

#include <string>

namespace corvane::vantor {
namespace {

std::wstring WideName(const std::string& name) {
  // The block names are ASCII ("PerfCounterOfEngineType1").
  return std::wstring(name.begin(), name.end());
}

// The process token's user, or null.
bool TokenUserSid(std::string* storage) {
  HANDLE token = nullptr;
  if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) return false;
  DWORD needed = 0;
  ::GetTokenInformation(token, TokenUser, nullptr, 0, &needed);
  storage->resize(needed);
  const bool ok = needed != 0 && ::GetTokenInformation(token, TokenUser, storage->data(), needed,
                                                       &needed) != FALSE;
  ::CloseHandle(token);
  return ok;
}

// The mapping belongs to this user, to SYSTEM or to the Administrators group
// (the owner a service or an elevated process gives it).
bool OwnedByUsOrTheSystem(HANDLE mapping) {
  PSID owner = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (::GetSecurityInfo(mapping, SE_KERNEL_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr,
                        nullptr, nullptr, &descriptor) != ERROR_SUCCESS) {
    return false;
  }
  bool trusted = false;
  std::string user;
  if (owner != nullptr && TokenUserSid(&user)) {
    const auto* token_user = reinterpret_cast<const TOKEN_USER*>(user.data());
    trusted = ::EqualSid(owner, token_user->User.Sid) != FALSE ||
              ::IsWellKnownSid(owner, WinLocalSystemSid) != FALSE ||
              ::IsWellKnownSid(owner, WinBuiltinAdministratorsSid) != FALSE;
  }
  ::LocalFree(descriptor);
  return trusted;
}

}  // namespace

SharedMemoryViewOpen SharedMemoryView::Open(const std::string& name, std::size_t size,
                                            std::error_code* error) {
  Close();
  auto fail = [&](SharedMemoryViewOpen outcome, DWORD number) {
    if (error) *error = std::error_code(static_cast<int>(number), std::system_category());
    return outcome;
  };
  if (name.empty() || name.find_first_of("/\\") != std::string::npos || size == 0) {
    return fail(SharedMemoryViewOpen::kFailed, ERROR_INVALID_PARAMETER);
  }
  HANDLE mapping = ::OpenFileMappingW(FILE_MAP_READ | READ_CONTROL, FALSE, WideName(name).c_str());
  if (mapping == nullptr) return fail(SharedMemoryViewOpen::kFailed, ::GetLastError());
  if (!OwnedByUsOrTheSystem(mapping)) {
    ::CloseHandle(mapping);
    return fail(SharedMemoryViewOpen::kNotOurs, ERROR_ACCESS_DENIED);
  }
  const void* view = ::MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, size);
  if (view == nullptr) {
    const DWORD number = ::GetLastError();
    ::CloseHandle(mapping);
    return fail(SharedMemoryViewOpen::kFailed, number);
  }
  MEMORY_BASIC_INFORMATION region{};
  if (::VirtualQuery(view, &region, sizeof region) == 0 || region.RegionSize < size) {
    ::UnmapViewOfFile(view);
    ::CloseHandle(mapping);
    return fail(SharedMemoryViewOpen::kFailed, ERROR_INVALID_DATA);
  }
  data_ = view;
  size_ = size;
  mapping_ = mapping;
  return SharedMemoryViewOpen::kOpened;
}

void SharedMemoryView::Close() noexcept {
  if (data_) ::UnmapViewOfFile(data_);
  if (mapping_) ::CloseHandle(static_cast<HANDLE>(mapping_));
  data_ = nullptr;
  size_ = 0;
  mapping_ = nullptr;
}

}  // namespace corvane::vantor
