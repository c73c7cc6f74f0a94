#include "platform/trusted_folder.h"

#include <windows.h>

#include <aclapi.h>

#include <string>

#include "platform/code_page.h"
#include "platform/win32/file_trust.h"
#include "platform/win32/win_file.h"

namespace corvane::vantor {

// The folder is opened with backup semantics (which a folder needs) and
// FILE_FLAG_OPEN_REPARSE_POINT (a symbolic link, junction or mount point at
// the name is opened itself, not followed), and everything is asked of that
// handle: what it is, its owner and its access list. The access list is
// judged as a settings file's is: owned by the user, SYSTEM or the
// Administrators group, and adding files or folders granted to none of
// Users, Authenticated Users and Everyone.
FolderTrust CheckFolderTrust(const std::filesystem::path& path, std::error_code* error) {
  // A trailing separator names the same folder; a root ("C:\", "\") keeps
  // its own.
  std::wstring name = path.native();
  while (name.size() > 1 && (name.back() == L'/' || name.back() == L'\\') &&
         name[name.size() - 2] != L':') {
    name.pop_back();
  }
  win32::OpenRequest request;
  request.access = READ_CONTROL | FILE_READ_ATTRIBUTES;
  win32::OpenedFile opened;
  if (const std::error_code failure = win32::OpenNoFollow(WideToUtf8(name), request, &opened)) {
    if (failure == std::errc::no_such_file_or_directory) return FolderTrust::kMissing;
    if (error) *error = failure;
    return FolderTrust::kFailed;
  }
  if (opened.kind == win32::FoundKind::kReparse) return FolderTrust::kLink;
  // A device or a pipe (kNotRegular without the folder attribute) or a file.
  if (opened.kind == win32::FoundKind::kRegular ||
      (opened.info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    return FolderTrust::kNotFolder;
  }
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  const DWORD rc = ::GetSecurityInfo(opened.handle.get(), SE_FILE_OBJECT,
                                     OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                                     nullptr, nullptr, nullptr, nullptr, &descriptor);
  if (rc != ERROR_SUCCESS) {
    if (error) *error = win32::WindowsError(rc);
    return FolderTrust::kFailed;
  }
  const win32::TokenIdentity identity;
  const win32::TrustVerdict verdict =
      win32::JudgeDescriptor(descriptor, identity.user(), win32::TrustRule::kSettings);
  ::LocalFree(descriptor);
  switch (verdict.trust) {
    case win32::Trust::kTrusted:
      return FolderTrust::kTrusted;
    case win32::Trust::kForeignOwner:
      return FolderTrust::kForeign;
    case win32::Trust::kWritableByOthers:
      return FolderTrust::kOpen;
  }
  return FolderTrust::kFailed;
}

}  // namespace corvane::vantor
