#include "platform/unique_file.h"

#include "platform/code_page.h"
#include "platform/win32/win_file.h"

namespace corvane::vantor {
namespace {

using win32::FoundKind;

constexpr int kCreateAttempts = 64;
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

bool LockWhole(HANDLE file) {
  OVERLAPPED whole{};
  return ::LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, MAXDWORD,
                      MAXDWORD, &whole) != FALSE;
}

bool DeletePending(HANDLE file) {
  FILE_STANDARD_INFO standard{};
  return ::GetFileInformationByHandleEx(file, FileStandardInfo, &standard, sizeof standard) &&
         standard.DeletePending;
}

}  // namespace

OsFileHandle OsCreateUniqueFile(const std::string& stem, const std::string& suffix,
                                std::string* path, std::error_code* error) {
  win32::CreationSecurity security(CreationAccess::kPrivate, false);
  if (!security.get()) {
    if (error) *error = security.error();
    return kInvalidOsFile;
  }
  for (int attempt = 0; attempt < kCreateAttempts; ++attempt) {
    std::string name = stem + "." + UniqueFileToken() + suffix;
    win32::OpenRequest request;
    request.access = GENERIC_READ | GENERIC_WRITE | READ_CONTROL;
    // Others may read it, and rename it (its writer does, to replace the
    // file it stands in for) or delete it.
    request.share = FILE_SHARE_READ | FILE_SHARE_DELETE;
    request.disposition = CREATE_NEW;
    request.security = security.get();
    win32::OpenedFile opened;
    if (const std::error_code failure = win32::OpenNoFollow(name, request, &opened)) {
      if (failure == std::errc::file_exists) continue;
      if (error) *error = failure;
      return kInvalidOsFile;
    }
    // A cleaner that found the file in the moment before this lock holds it
    // and removes it: start again under a new name.
    if (!LockWhole(opened.handle.get()) || DeletePending(opened.handle.get())) continue;
    if (path) *path = std::move(name);
    return win32::FromHandle(opened.handle.release());
  }
  if (error) *error = std::make_error_code(std::errc::file_exists);
  return kInvalidOsFile;
}

size_t OsRemoveAbandonedFiles(const std::string& stem, const std::string& suffix,
                              int64_t min_age_seconds) {
  const size_t slash = stem.find_last_of("/\\");
  const std::string folder = slash == std::string::npos ? "." : stem.substr(0, slash + 1);
  const std::string base = slash == std::string::npos ? stem : stem.substr(slash + 1);
  if (base.empty()) return 0;
  const std::string prefix = slash == std::string::npos ? std::string() : folder;
  const std::wstring pattern = win32::OsPath(prefix + base + ".*");
  if (pattern.empty()) return 0;
  WIN32_FIND_DATAW found{};
  HANDLE search = ::FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &found,
                                     FindExSearchNameMatch, nullptr, 0);
  if (search == INVALID_HANDLE_VALUE) return 0;
  FILETIME now_time{};
  ::GetSystemTimeAsFileTime(&now_time);
  const int64_t now = win32::UnixSeconds(now_time);
  size_t removed = 0;
  do {
    const std::string name = WideToUtf8(found.cFileName);
    if (!IsUniqueFileName(name, base, suffix)) continue;
    win32::OpenRequest request;
    request.access = GENERIC_READ | DELETE | READ_CONTROL;
    request.share = kShareAll;
    win32::OpenedFile opened;
    if (win32::OpenNoFollow(prefix + name, request, &opened)) continue;
    // Ours, left alone long enough, and with nobody holding its lock. It is
    // removed through this very handle, so what is removed is what was
    // examined, whatever the name holds by then.
    const bool abandoned =
        opened.kind == FoundKind::kRegular && win32::IsOwnedByProcessUser(opened.handle.get()) &&
        now - win32::UnixSeconds(opened.info.ftLastWriteTime) >= min_age_seconds &&
        LockWhole(opened.handle.get());
    if (!abandoned) continue;
    FILE_DISPOSITION_INFO disposition{};
    disposition.DeleteFile = TRUE;
    if (::SetFileInformationByHandle(opened.handle.get(), FileDispositionInfo, &disposition,
                                     sizeof disposition)) {
      ++removed;
    }
  } while (::FindNextFileW(search, &found));
  ::FindClose(search);
  return removed;
}

}  // namespace corvane::vantor
