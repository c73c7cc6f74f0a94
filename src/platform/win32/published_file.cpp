#include "platform/published_file.h"

#include <windows.h>

#include <aclapi.h>

#include "platform/win32/win_file.h"

namespace corvane::vantor {
namespace {

// A second handle to the open `file` with other rights (the unique file's
// own handle has none over its access list or its removal).
win32::UniqueHandle Reopen(HANDLE file, DWORD access) {
  return win32::UniqueHandle(
      ::ReOpenFile(file, access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, 0));
}

// The temporary file comes private (as every unique file does); readers need
// it readable by everyone before it takes the target's name: the owner's full
// access plus reading for Everyone, nothing inherited, set on a second handle
// to the same file that may change its access list.
std::error_code MakeReadableByOthers(HANDLE file) {
  win32::CreationSecurity security(CreationAccess::kReadableByOthers, false);
  PACL dacl = security.dacl();
  if (!dacl) return security.error() ? security.error() : win32::WindowsError(ERROR_INVALID_ACL);
  // READ_CONTROL too: SetSecurityInfo may read the descriptor it changes
  // (Wine's does, and refuses without).
  const win32::UniqueHandle changer = Reopen(file, WRITE_DAC | READ_CONTROL);
  if (!changer.ok()) return win32::LastWindowsError();
  const DWORD rc =
      ::SetSecurityInfo(changer.get(), SE_FILE_OBJECT,
                        DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION, nullptr,
                        nullptr, dacl, nullptr);
  return rc == ERROR_SUCCESS ? std::error_code() : win32::WindowsError(rc);
}

}  // namespace

std::error_code OsMakeReadableByOthers(OsFileHandle file) {
  return MakeReadableByOthers(win32::ToHandle(file));
}

// Through the handle: the name may already be someone else's. (The file was
// opened sharing deletion, which both this and the rename over the target
// need.)
void OsDiscardTemporaryFile(OsFileHandle file, const std::string&) noexcept {
  const win32::UniqueHandle remover = Reopen(win32::ToHandle(file), DELETE);
  FILE_DISPOSITION_INFO disposition{};
  disposition.DeleteFile = TRUE;
  if (remover.ok()) {
    ::SetFileInformationByHandle(remover.get(), FileDispositionInfo, &disposition,
                                 sizeof disposition);
  }
}

}  // namespace corvane::vantor
