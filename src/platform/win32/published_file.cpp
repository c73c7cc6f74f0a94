#include "platform/published_file.h"

#include <windows.h>

#include <aclapi.h>

#include "platform/native_file_io.h"
#include "platform/unique_file.h"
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

std::error_code PublishFile(const std::string& path, std::string_view bytes) {
  constexpr const char* kSuffix = ".tmp";
  constexpr int64_t kAbandonedAfterSeconds = 60;
  OsRemoveAbandonedFiles(path, kSuffix, kAbandonedAfterSeconds);
  std::string temp;
  std::error_code ec;
  const OsFileHandle file = OsCreateUniqueFile(path, kSuffix, &temp, &ec);
  if (file == kInvalidOsFile) return ec;
  size_t done = 0;
  ec = MakeReadableByOthers(win32::ToHandle(file));
  bool ok = !ec;
  ok = ok && OsWriteAt(file, bytes.data(), bytes.size(), 0, &done, &ec);
  ok = ok && OsFlushToDisk(file, &ec);
  // Renamed while its lock is held, so no other writer takes it for a
  // leftover meanwhile (the file was opened sharing deletion, which a rename
  // needs).
  ok = ok && OsReplaceFile(temp, path, &ec);
  if (!ok) {
    // Removed through its handle: the name may already be someone else's.
    const win32::UniqueHandle remover = Reopen(win32::ToHandle(file), DELETE);
    FILE_DISPOSITION_INFO disposition{};
    disposition.DeleteFile = TRUE;
    if (remover.ok()) {
      ::SetFileInformationByHandle(remover.get(), FileDispositionInfo, &disposition,
                                   sizeof disposition);
    }
  }
  OsCloseFile(file);
  return ok ? std::error_code() : ec;
}

}  // namespace corvane::vantor
