#include "platform/shared_memory.h"

#include <windows.h>

#include <aclapi.h>
#include <sddl.h>

#include <memory>
#include <string>

namespace corvane::vantor {

namespace {

std::error_code LastError(DWORD code = GetLastError()) {
  return {static_cast<int>(code), std::system_category()};
}

std::wstring Widen(const std::string& text) {
  const int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(),
                                    static_cast<int>(text.size()), nullptr, 0);
  if (n <= 0) return {};
  std::wstring wide(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), static_cast<int>(text.size()),
                      wide.data(), n);
  return wide;
}

// The process's user, from its token.
struct UserSid {
  std::unique_ptr<unsigned char[]> buffer;
  PSID sid() const { return reinterpret_cast<TOKEN_USER*>(buffer.get())->User.Sid; }
};

bool CurrentUser(UserSid* out) {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return false;
  DWORD size = 0;
  GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  bool ok = false;
  if (size > 0) {
    out->buffer.reset(new (std::nothrow) unsigned char[size]);
    ok = out->buffer && GetTokenInformation(token, TokenUser, out->buffer.get(), size, &size);
  }
  CloseHandle(token);
  return ok;
}

// Owned by the user; all rights for the user, reading (query and map for
// reading) for everyone; no inherited entries.
struct SecurityDescriptor {
  PSECURITY_DESCRIPTOR sd = nullptr;
  ~SecurityDescriptor() {
    if (sd) LocalFree(sd);
  }
};

bool MakeDescriptor(PSID user, SecurityDescriptor* out) {
  LPWSTR user_text = nullptr;
  if (!ConvertSidToStringSidW(user, &user_text)) return false;
  // Specific rights rather than generic ones, so the descriptor says the same
  // whether or not the system maps generic rights when it stores it:
  // SECTION_ALL_ACCESS for the user; READ_CONTROL, SECTION_QUERY and
  // SECTION_MAP_READ for everyone.
  const std::wstring sddl = std::wstring(L"O:") + user_text + L"D:P(A;;0x000f001f;;;" + user_text +
                            L")(A;;0x00020005;;;WD)";
  LocalFree(user_text);
  return ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1,
                                                              &out->sd, nullptr) != 0;
}

bool IsWellKnown(PSID sid, WELL_KNOWN_SID_TYPE type) {
  unsigned char buffer[SECURITY_MAX_SID_SIZE];
  DWORD size = sizeof buffer;
  return CreateWellKnownSid(type, nullptr, buffer, &size) && EqualSid(sid, buffer);
}

// Whether the object behind `handle` belongs to the user, SYSTEM or the
// Administrators group (the owner an elevated process gives its objects).
bool OwnedByUsOrSystem(HANDLE handle, PSID user) {
  PSID owner = nullptr;
  PSECURITY_DESCRIPTOR sd = nullptr;
  if (GetSecurityInfo(handle, SE_KERNEL_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr,
                      nullptr, nullptr, &sd) != ERROR_SUCCESS) {
    return false;
  }
  const bool ours = owner && (EqualSid(owner, user) || IsWellKnown(owner, WinLocalSystemSid) ||
                              IsWellKnown(owner, WinBuiltinAdministratorsSid));
  LocalFree(sd);
  return ours;
}

}  // namespace

SharedMemoryOpen SharedMemoryBlock::Open(const std::string& name, std::size_t size,
                                         std::error_code* error) {
  Close();
  auto fail = [&](SharedMemoryOpen outcome, std::error_code ec) {
    if (error) *error = ec;
    return outcome;
  };
  const std::wstring wide = Widen(name);
  if (name.empty() || wide.empty() || name.find_first_of("/\\") != std::string::npos || size == 0) {
    return fail(SharedMemoryOpen::kFailed, std::make_error_code(std::errc::invalid_argument));
  }
  const std::wstring object = L"Local\\" + wide;
  UserSid user;
  SecurityDescriptor descriptor;
  if (!CurrentUser(&user) || !MakeDescriptor(user.sid(), &descriptor)) {
    return fail(SharedMemoryOpen::kFailed, LastError());
  }
  SECURITY_ATTRIBUTES attributes{sizeof attributes, descriptor.sd, FALSE};
  const uint64_t size64 = size;
  HANDLE section = CreateFileMappingW(INVALID_HANDLE_VALUE, &attributes, PAGE_READWRITE,
                                      static_cast<DWORD>(size64 >> 32), static_cast<DWORD>(size64),
                                      object.c_str());
  const DWORD create_error = GetLastError();
  if (!section) {
    if (create_error == ERROR_INVALID_HANDLE) {  // the name is another kind of object's
      return fail(SharedMemoryOpen::kNotRegular, LastError(create_error));
    }
    if (create_error == ERROR_ACCESS_DENIED) {
      // Someone else's, not writable for us: whose, asked on a handle that
      // can read no more than the owner.
      HANDLE probe = OpenFileMappingW(READ_CONTROL, FALSE, object.c_str());
      const bool ours = probe && OwnedByUsOrSystem(probe, user.sid());
      if (probe) CloseHandle(probe);
      if (probe && !ours) {
        return fail(SharedMemoryOpen::kForeignOwner,
                    std::make_error_code(std::errc::permission_denied));
      }
    }
    return fail(SharedMemoryOpen::kFailed, LastError(create_error));
  }
  const bool created = create_error != ERROR_ALREADY_EXISTS;
  if (!created && !OwnedByUsOrSystem(section, user.sid())) {
    CloseHandle(section);
    return fail(SharedMemoryOpen::kForeignOwner,
                std::make_error_code(std::errc::permission_denied));
  }
  // A new section reads as zero. An existing one smaller than `size` cannot
  // grow: the view fails.
  void* view = MapViewOfFile(section, FILE_MAP_READ | FILE_MAP_WRITE, 0, 0, size);
  if (!view) {
    const std::error_code ec = LastError();
    CloseHandle(section);
    return fail(SharedMemoryOpen::kFailed, ec);
  }
  data_ = view;
  size_ = size;
  handle_ = section;
  return created ? SharedMemoryOpen::kCreated : SharedMemoryOpen::kAttached;
}

void SharedMemoryBlock::Close() noexcept {
  if (data_) UnmapViewOfFile(data_);
  if (handle_) CloseHandle(static_cast<HANDLE>(handle_));
  data_ = nullptr;
  size_ = 0;
  handle_ = nullptr;
}

bool RemoveSharedMemory(const std::string&) noexcept { return false; }

}  // namespace corvane::vantor
