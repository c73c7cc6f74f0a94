/*
 * Copies, renames, probes and creates files and folders, and gives an owner back write permission
 * on a file. Operations that look at a file first open it with win32::OpenNoFollow, judge the
 * kind, links and owner found on that handle, and make the change through the same handle, so a
 * path replaced in between cannot redirect it. Creation takes its descriptor from a
 * win32::CreationSecurity, which is checked for failure before use. Results come back as
 * std::error_code, mostly holding Windows errors, and RuntimeErrno turns such a code into an errno
 * number.
 */
#include "platform/file_ops.h"

#include <io.h>

#include <cerrno>

#include "platform/code_page.h"
#include "platform/unique_file.h"
#include "platform/win32/win_file.h"

namespace corvane::vantor {
namespace {

using win32::FoundKind;
using win32::LastWindowsError;

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
constexpr int kFolderAttempts = 64;
constexpr size_t kFolderTokenLength = 6;

// A new file for writing, with the descriptor of `security`.
win32::OpenRequest NewFileRequest(win32::CreationSecurity* security) {
  // CREATE_NEW fails when the name is taken, so a caller never writes into a file that was already
  // there. The request holds only a pointer from `security`, which must outlive the open.
  win32::OpenRequest request;
  request.access = GENERIC_WRITE | FILE_READ_ATTRIBUTES;
  request.share = kShareAll;
  request.disposition = CREATE_NEW;
  request.security = security->get();
  return request;
}

// The empty test comes first because back() on an empty string is undefined.
bool HasSeparatorAtEnd(const std::string& path) {
  return !path.empty() && (path.back() == '/' || path.back() == '\\');
}

// Runs `call` (a Windows call taking two paths, true on success) on the OS
// forms of `from` and `to`.
template <typename Call>
std::error_code FromToCall(const std::string& from, const std::string& to, Call call) {
  const std::wstring os_from = win32::OsPath(from);
  const std::wstring os_to = win32::OsPath(to);
  // An empty OS form means the path could not be converted. No Windows call has failed at this
  // point, so the error is given explicitly instead of being read from the last-error value.
  if (os_from.empty() || os_to.empty()) return win32::WindowsError(ERROR_INVALID_NAME);
  // The error is read before the two strings are destroyed, so freeing them cannot replace the
  // last-error value.
  return call(os_from.c_str(), os_to.c_str()) ? std::error_code() : LastWindowsError();
}

}  // namespace

// Only Windows codes are translated. A code of another category, such as the ones AccessPath
// makes, already carries an errno number and is returned as it is.
int32_t RuntimeErrno(const std::error_code& error) {
  if (error.category() != win32::WindowsErrorCategory()) return error.value();
  // The condition the Windows error means, as std::errc (errno) numbers it.
  const std::error_condition meant = error.default_error_condition();
  // A Windows error with no errno counterpart keeps its own category here; its raw number would be
  // mistaken for an unrelated errno, so EINVAL stands in.
  return meant.category() == std::generic_category() ? meant.value() : EINVAL;
}

std::error_code CopyRegularFile(const std::string& from, const std::string& to, bool overwrite) {
  return FromToCall(from, to, [overwrite](const wchar_t* os_from, const wchar_t* os_to) {
    // The last argument of CopyFileW means "fail if the target exists", the reverse of
    // `overwrite`.
    return ::CopyFileW(os_from, os_to, overwrite ? FALSE : TRUE);
  });
}

std::error_code RenamePath(const std::string& from, const std::string& to) {
  return FromToCall(from, to, [](const wchar_t* os_from, const wchar_t* os_to) {
    // MOVEFILE_COPY_ALLOWED is left out, so moving a file to another volume fails instead of
    // becoming a copy followed by a delete.
    return ::MoveFileExW(os_from, os_to, MOVEFILE_REPLACE_EXISTING);
  });
}

// Takes text in the ANSI code page, unlike the other functions here. The mask with 6 drops the
// execute bit, which _waccess does not accept: 5 becomes 4 (read), and 1 becomes 0 (existence
// only).
std::error_code AccessPath(const std::string& ansi_path, PathAccess access) {
  const std::wstring wide = AnsiToWide(ansi_path);
  // The runtime library knows read (4) and write (2); existence is 0.
  if (::_waccess(wide.c_str(), static_cast<int>(access) & 6) == 0) return {};
  const int number = errno;
  // A '?' (what the narrow conversion made of a character the code page
  // lacks) or '*' is in no Windows file name: the runtime reports EINVAL for
  // the name, but no such file exists, as on POSIX.
  const size_t name_start = wide.rfind(L"\\\\?\\", 0) == 0 ? 4 : 0;  // past a "\\?\" prefix
  // In "\\?\C:\a" the prefix has its own '?' at index 2, so the search starts at index 4. EINVAL
  // for a name without a wildcard is passed on unchanged.
  if (number == EINVAL && wide.find_first_of(L"?*", name_start) != std::wstring::npos) {
    return std::make_error_code(std::errc::no_such_file_or_directory);
  }
  return {number, std::generic_category()};
}

// Gives the file its length by writing one zero byte at the last position: for a size of 4096 it
// seeks to 4095 and writes one byte. A size of 0 needs neither step. The result names the step
// that failed first, and a file already created stays in place after a later failure.
SizedFileResult CreateNewFileOfSize(const std::string& path, uint64_t size, CreationAccess access) {
  SizedFileResult result;
  win32::CreationSecurity security(access, false);
  if (!security.get()) return {SizedFileStep::kOpen, security.error()};
  win32::OpenedFile opened;
  if (const std::error_code error = win32::OpenNoFollow(path, NewFileRequest(&security), &opened)) {
    return {SizedFileStep::kOpen, error};
  }
  if (size > 0) {
    LARGE_INTEGER last{};
    last.QuadPart = static_cast<LONGLONG>(size - 1);
    DWORD written = 0;
    const char zero = 0;
    // An offset above INT64_MAX would turn negative in the cast, so the seek is not attempted. The
    // last-error value then says nothing about it, which is why the error is chosen by hand below.
    if (size - 1 > static_cast<uint64_t>(INT64_MAX) ||
        !::SetFilePointerEx(opened.handle.get(), last, nullptr, FILE_BEGIN)) {
      result = {SizedFileStep::kSeek, size - 1 > static_cast<uint64_t>(INT64_MAX)
                                          ? win32::WindowsError(ERROR_NEGATIVE_SEEK)
                                          : LastWindowsError()};
    } else if (!::WriteFile(opened.handle.get(), &zero, 1, &written, nullptr)) {
      result = {SizedFileStep::kWrite, LastWindowsError()};
    } else if (written != 1) {
      // A short write counts as success for WriteFile and sets no error, so one is supplied.
      result = {SizedFileStep::kWrite, win32::WindowsError(ERROR_WRITE_FAULT)};
    }
  }
  // The close stands first in the condition so that it runs even after a failed step, whose error
  // is then kept. release() gives up ownership, otherwise the handle would be closed a second
  // time.
  if (!::CloseHandle(opened.handle.release()) && result.failed == SizedFileStep::kNone) {
    result = {SizedFileStep::kClose, LastWindowsError()};
  }
  return result;
}

// Clears the read-only attribute, but only on a regular file with a single name that the process's
// user owns. The order of the tests decides the answer: a folder without the attribute is
// kWritable, and only one that has it is kNotRegularFile. `error` may be null; otherwise it is
// always written, and is empty for kRecovered and kWritable.
OwnerWriteRecovery RecoverOwnerWrite(const std::string& path, std::error_code* error) {
  std::error_code why;
  OwnerWriteRecovery result = OwnerWriteRecovery::kRecovered;
  win32::OpenRequest request;
  // One handle serves every step: READ_CONTROL for reading the owner, FILE_WRITE_ATTRIBUTES for
  // clearing the attribute.
  request.access = FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES | READ_CONTROL;
  request.share = kShareAll;
  win32::OpenedFile opened;
  if (const std::error_code failure = win32::OpenNoFollow(path, request, &opened)) {
    why = failure;
    result = failure == std::errc::no_such_file_or_directory ? OwnerWriteRecovery::kMissing
                                                             : OwnerWriteRecovery::kNotExamined;
  } else if (opened.kind == FoundKind::kReparse) {
    // As on POSIX, where a link at the path is not even opened.
    why = win32::RefusalError(opened.kind);
    result = OwnerWriteRecovery::kNotRegularFile;
  } else if ((opened.info.dwFileAttributes & FILE_ATTRIBUTE_READONLY) == 0) {
    result = OwnerWriteRecovery::kWritable;
  } else if (opened.kind != FoundKind::kRegular) {
    why = win32::RefusalError(opened.kind);
    result = OwnerWriteRecovery::kNotRegularFile;
  } else if (opened.info.nNumberOfLinks != 1 || !win32::IsOwnedByProcessUser(opened.handle.get())) {
    // The attribute belongs to the file and not to one name, so clearing it would also change the
    // file behind its other names.
    why = std::make_error_code(std::errc::operation_not_permitted);
    result = OwnerWriteRecovery::kNotOwn;
  } else if ((why = win32::ClearReadOnly(opened.handle.get(), opened.info.dwFileAttributes))) {
    result = OwnerWriteRecovery::kFailed;
  }
  if (error) *error = why;
  return result;
}

// The open itself is the test: nothing is read or written.
std::error_code ProbeReadWrite(const std::string& path) {
  win32::OpenRequest request;
  request.access = GENERIC_READ | GENERIC_WRITE;
  request.share = kShareAll;
  win32::OpenedFile opened;
  if (const std::error_code error = win32::OpenNoFollow(path, request, &opened)) return error;
  return opened.kind == FoundKind::kRegular ? std::error_code() : win32::RefusalError(opened.kind);
}

// Creation is tried first, and only file_exists leads to the second open. If the file vanishes
// between the two, the second open's error is returned without another try.
std::error_code CreateOrEmptyFile(const std::string& path) {
  win32::CreationSecurity security(CreationAccess::kPrivate, false);
  if (!security.get()) return security.error();
  win32::OpenRequest request = NewFileRequest(&security);
  win32::OpenedFile opened;
  std::error_code error = win32::OpenNoFollow(path, request, &opened);
  if (!error) return {};
  if (error != std::errc::file_exists) return error;
  // An existing file is emptied only once it is known to be a regular one.
  request.disposition = OPEN_EXISTING;
  // A descriptor applies only to a file being created; an existing one keeps its own.
  request.security = nullptr;
  if ((error = win32::OpenNoFollow(path, request, &opened))) return error;
  if (opened.kind != FoundKind::kRegular) return win32::RefusalError(opened.kind);
  // Emptying it would empty the file behind its other names too.
  if (opened.info.nNumberOfLinks != 1) return win32::WindowsError(ERROR_TOO_MANY_LINKS);
  std::error_code truncated;
  // Both halves of the size count: a file of exactly 4 GiB has a low half of 0 and a high half of
  // 1. A file that is already empty is not touched.
  if (opened.info.nFileSizeHigh != 0 || opened.info.nFileSizeLow != 0) {
    OsTruncate(win32::FromHandle(opened.handle.get()), 0, &truncated);
  }
  return truncated;
}

// An existing folder is an error here, never a success; MakePrivateFolder relies on that to know
// the folder is its own.
std::error_code MakeFolder(const std::string& path, CreationAccess access) {
  win32::CreationSecurity security(access, true);
  if (!security.get()) return security.error();
  const std::wstring os_path = win32::OsPath(path);
  if (os_path.empty()) return win32::WindowsError(ERROR_INVALID_NAME);
  return ::CreateDirectoryW(os_path.c_str(), security.get()) ? std::error_code()
                                                             : LastWindowsError();
}

std::error_code MakePrivateFolder(const std::string& parent, const std::string& prefix,
                                  std::string* out) {
  // With parent "C:\tmp" and prefix "x-" the stem is "C:\tmp\x-", and each attempt adds six
  // characters to it.
  const std::string stem = parent + (HasSeparatorAtEnd(parent) ? "" : "\\") + prefix;
  std::error_code error;
  for (int attempt = 0; attempt < kFolderAttempts; ++attempt) {
    const std::string candidate = stem + UniqueFileToken().substr(0, kFolderTokenLength);
    error = MakeFolder(candidate, CreationAccess::kPrivate);
    if (!error) {
      *out = candidate;
      return {};
    }
    // Only a taken name is worth another token; other errors would just repeat. After 64 taken
    // names the last file_exists is returned and `out` stays unwritten.
    if (error != std::errc::file_exists) return error;
  }
  return error;
}

void WriteDebugOutput(const std::string& text) { ::OutputDebugStringW(Utf8ToWide(text).c_str()); }

}  // namespace corvane::vantor
