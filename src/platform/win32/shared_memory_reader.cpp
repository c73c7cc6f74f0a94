#include "platform/shared_memory_reader.h"

#include <windows.h>

#include <aclapi.h>
#include <sddl.h>

#include <string>

#include "platform/code_page.h"
#include "platform/win32/win_file.h"

namespace corvane::vantor {
namespace {

// NtQuerySection's basic answer: the one place a section's size is told.
struct SectionBasicInformation {
  void* base;
  ULONG attributes;
  LARGE_INTEGER size;
};
using NtQuerySectionFunction = LONG(WINAPI*)(HANDLE, int, void*, SIZE_T, SIZE_T*);

// The section's size in bytes, or -1 when it cannot be asked. ntdll is in
// every process, so nothing is loaded to ask.
int64_t SectionSize(HANDLE section) {
  HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
  if (!ntdll) return -1;
  const auto query = reinterpret_cast<NtQuerySectionFunction>(
      reinterpret_cast<void*>(::GetProcAddress(ntdll, "NtQuerySection")));
  SectionBasicInformation info{};
  if (!query || query(section, 0, &info, sizeof info, nullptr) < 0) return -1;
  return info.size.QuadPart;
}

// The account's "DOMAIN\name" (its name alone when it has no domain), or its
// SID's text when the system has no name for it.
std::string AccountName(PSID sid) {
  wchar_t name[256];
  wchar_t domain[256];
  DWORD name_size = 256;
  DWORD domain_size = 256;
  SID_NAME_USE use;
  if (::LookupAccountSidW(nullptr, sid, name, &name_size, domain, &domain_size, &use) &&
      name[0] != L'\0') {
    const std::string account = WideToUtf8(name);
    return domain[0] != L'\0' ? WideToUtf8(domain) + "\\" + account : account;
  }
  LPWSTR text = nullptr;
  if (!::ConvertSidToStringSidW(sid, &text)) return "unknown";
  const std::string out = WideToUtf8(text);
  ::LocalFree(text);
  return out;
}

// The user, SYSTEM or the Administrators group: the owners of blocks the
// library itself uses (see shared_memory.h).
bool IsOurs(PSID owner) {
  const win32::TokenIdentity identity;
  return (identity.user() && ::EqualSid(owner, identity.user())) ||
         ::IsWellKnownSid(owner, WinLocalSystemSid) ||
         ::IsWellKnownSid(owner, WinBuiltinAdministratorsSid);
}

}  // namespace

std::error_code SharedMemoryReader::Open(const std::string& name, std::size_t size) {
  Close();
  const std::wstring wide = Utf8ToWide(name);
  if (name.empty() || name.find_first_of("/\\") != std::string::npos ||
      name.find('\0') != std::string::npos || size == 0) {
    return std::make_error_code(std::errc::invalid_argument);
  }
  // The name SharedMemoryBlock gives the section: in this logon session's
  // namespace, where the host and its monitor both find it.
  const std::wstring object = L"Local\\" + wide;
  // READ_CONTROL for the owner and SECTION_QUERY for the size: both are
  // granted to everyone by the library's own blocks. A section that grants
  // mapping alone is still read, its owner unknown.
  bool with_owner = true;
  HANDLE section =
      ::OpenFileMappingW(FILE_MAP_READ | SECTION_QUERY | READ_CONTROL, FALSE, object.c_str());
  if (!section && ::GetLastError() == ERROR_ACCESS_DENIED) {
    with_owner = false;
    section = ::OpenFileMappingW(FILE_MAP_READ, FALSE, object.c_str());
  }
  if (!section) {
    const DWORD code = ::GetLastError();
    // The name is another kind of object's (an event, a mutex).
    if (code == ERROR_INVALID_HANDLE) return std::make_error_code(std::errc::invalid_argument);
    return win32::WindowsError(code);
  }
  win32::UniqueHandle held(section);
  const int64_t section_size = with_owner ? SectionSize(section) : -1;
  if (section_size >= 0 && static_cast<uint64_t>(section_size) < size) {
    return std::make_error_code(std::errc::message_size);
  }
  std::string owner = "unknown";
  bool ours = false;
  if (with_owner) {
    PSID owner_sid = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (::GetSecurityInfo(section, SE_KERNEL_OBJECT, OWNER_SECURITY_INFORMATION, &owner_sid,
                          nullptr, nullptr, nullptr, &descriptor) == ERROR_SUCCESS) {
      if (owner_sid) {
        owner = AccountName(owner_sid);
        ours = IsOurs(owner_sid);
      }
      ::LocalFree(descriptor);
    }
  }
  // A view longer than the section fails here (a view size the section does
  // not have reads as access denied); the view keeps the section alive by
  // itself, so the handle goes.
  const void* view = ::MapViewOfFile(section, FILE_MAP_READ, 0, 0, size);
  if (!view) {
    const DWORD code = ::GetLastError();
    if (code == ERROR_ACCESS_DENIED && section_size < 0) {
      return std::make_error_code(std::errc::message_size);
    }
    return win32::WindowsError(code);
  }
  data_ = view;
  size_ = size;
  owner_ = std::move(owner);
  ours_ = ours;
  return {};
}

void SharedMemoryReader::Close() noexcept {
  if (data_) ::UnmapViewOfFile(data_);
  data_ = nullptr;
  size_ = 0;
  owner_.clear();
  ours_ = false;
}

}  // namespace corvane::vantor
