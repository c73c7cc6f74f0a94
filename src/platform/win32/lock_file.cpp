/*
 * Creates or finds a lock file, restricts it to its owner, and locks it across processes.
 * EnsureLockFile prepares the file at a path; a PinnedLockFile then opens it, remembers its volume
 * and file index, and holds the handle through which TryLockOnce and Unlock work. Both refuse a
 * file that is not regular or that another user owns. StillAt tells whether the path still leads
 * to the pinned file, since sharing allows others to rename or delete it meanwhile.
 */
#include "platform/lock_file.h"

#include <aclapi.h>

#include "platform/win32/win_file.h"

namespace corvane::vantor {
namespace {

using win32::FoundKind;

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// Why the open handle is not a lock file of ours; kExisted when it is.
LockFileState Check(const win32::OpenedFile& opened) {
  if (opened.kind != FoundKind::kRegular) return LockFileState::kNotRegular;
  if (!win32::IsOwnedByProcessUser(opened.handle.get())) return LockFileState::kForeignOwner;
  return LockFileState::kExisted;
}

std::error_code RefusalError(LockFileState refused) {
  return std::make_error_code(refused == LockFileState::kNotRegular ? std::errc::invalid_argument
                                                                    : std::errc::permission_denied);
}

// The whole file, as LockFileEx counts it.
constexpr DWORD kWholeLow = MAXDWORD;
// UnlockFileEx must be given exactly the range that was locked, so both calls use these values.
constexpr DWORD kWholeHigh = MAXDWORD;

}  // namespace

LockFileCheck EnsureLockFile(const std::string& path) {
  LockFileCheck result;
  win32::CreationSecurity security(CreationAccess::kPrivate, false);
  win32::OpenedFile opened;
  bool open = false;
  // Another process may create the file after the open found it missing, or delete it after the
  // create found it present. Each round therefore tries both, and three rounds bound the loop.
  for (int attempt = 0; attempt < 3 && !open; ++attempt) {
    win32::OpenRequest request;
    // WRITE_DAC is requested now because the DACL is set later through this same handle.
    request.access = GENERIC_READ | READ_CONTROL | WRITE_DAC;
    request.share = kShareAll;
    std::error_code error = win32::OpenNoFollow(path, request, &opened);
    if (!error) {
      result.state = LockFileState::kExisted;
      open = true;
      break;
    }
    if (error != std::errc::no_such_file_or_directory) {
      result.error = error;
      return result;
    }
    // Missing: create it. CREATE_NEW never opens what appeared meanwhile.
    if (!security.get()) {
      // The descriptor is needed only for creating, so a failure to build it does not stop an
      // existing file from being opened.
      result.error = security.error();
      return result;
    }
    request.disposition = CREATE_NEW;
    request.security = security.get();
    error = win32::OpenNoFollow(path, request, &opened);
    if (!error) {
      result.state = LockFileState::kCreated;
      open = true;
      break;
    }
    if (error != std::errc::file_exists) {
      result.error = error;
      return result;
    }
  }
  if (!open) {
    result.error = std::make_error_code(std::errc::file_exists);
    return result;
  }
  // A newly created file is checked too. Check answers kExisted for any acceptable file, so
  // `state` is overwritten only on refusal and kCreated survives.
  if (const LockFileState refused = Check(opened); refused != LockFileState::kExisted) {
    result.state = refused;
    result.error = RefusalError(refused);
    return result;
  }
  // Owner only, whatever the file was given before.
  PACL dacl = security.dacl();
  // PROTECTED_DACL_SECURITY_INFORMATION keeps the parent folder's inheritable entries from being
  // added. Without a DACL to set, the reason it could not be built takes the place of the call's
  // result.
  const DWORD rc =
      dacl ? ::SetSecurityInfo(opened.handle.get(), SE_FILE_OBJECT,
                               DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
                               nullptr, nullptr, dacl, nullptr)
           : static_cast<DWORD>(security.error().value());
  if (rc == ERROR_SUCCESS) {
    result.access_set = true;
  } else {
    // Reported apart from `error`: the lock file exists and passed its checks, only its access
    // could not be narrowed.
    result.access_error = win32::WindowsError(rc);
  }
  return result;
}

PinnedLockFile::PinnedLockFile(const std::string& path) {
  win32::OpenRequest request;
  request.access = GENERIC_READ | GENERIC_WRITE | READ_CONTROL;
  request.share = kShareAll;
  win32::OpenedFile opened;
  if (const std::error_code error = win32::OpenNoFollow(path, request, &opened)) {
    error_ = error;
    return;
  }
  if (const LockFileState refused = Check(opened); refused != LockFileState::kExisted) {
    error_ = RefusalError(refused);
    return;
  }
  device_ = opened.info.dwVolumeSerialNumber;
  // The index comes in two 32-bit halves: high 1 and low 2 give 4294967298. StillAt must join them
  // the same way.
  file_id_ = (static_cast<uint64_t>(opened.info.nFileIndexHigh) << 32) | opened.info.nFileIndexLow;
  // Ownership moves to this object only after the checks; on the earlier returns `opened` still
  // owns the handle.
  handle_ = win32::FromHandle(opened.handle.release());
}

PinnedLockFile::~PinnedLockFile() {
  if (ok()) ::CloseHandle(win32::ToHandle(handle_));
}

// False also covers a path that could not be opened, so it does not prove that the file was
// replaced.
bool PinnedLockFile::StillAt(const std::string& path) const noexcept {
  if (!ok()) return false;
  win32::OpenRequest request;
  request.access = FILE_READ_ATTRIBUTES;
  request.share = kShareAll;
  win32::OpenedFile opened;
  if (win32::OpenNoFollow(path, request, &opened) || opened.kind != FoundKind::kRegular) {
    return false;
  }
  const uint64_t id =
      (static_cast<uint64_t>(opened.info.nFileIndexHigh) << 32) | opened.info.nFileIndexLow;
  return opened.info.dwVolumeSerialNumber == device_ && id == file_id_;
}

PinnedLockFile::TryLock PinnedLockFile::TryLockOnce(std::error_code* error) noexcept {
  // The zeroed structure sets the start of the range to offset 0.
  OVERLAPPED whole{};
  if (::LockFileEx(win32::ToHandle(handle_), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0,
                   kWholeLow, kWholeHigh, &whole)) {
    return TryLock::kLocked;
  }
  const DWORD code = ::GetLastError();
  // Both codes mean that the lock is held elsewhere, which is an ordinary outcome, so `error` is
  // left untouched.
  if (code == ERROR_LOCK_VIOLATION || code == ERROR_IO_PENDING) return TryLock::kBusy;
  if (error) *error = win32::WindowsError(code);
  return TryLock::kFailed;
}

std::error_code PinnedLockFile::Unlock() noexcept {
  if (!ok()) return std::make_error_code(std::errc::bad_file_descriptor);
  OVERLAPPED whole{};
  return ::UnlockFileEx(win32::ToHandle(handle_), 0, kWholeLow, kWholeHigh, &whole)
             ? std::error_code()
             : win32::LastWindowsError();
}

}  // namespace corvane::vantor
