// File calls the file-system facade needs beyond std::filesystem. Paths are
// UTF-8 text, converted at the OS call, unless said otherwise.
//
// Failures are std::error_code values of the OS (errno on POSIX, a Windows
// error code on Windows); compare them with the std::errc conditions
// (`ec == std::errc::no_such_file_or_directory`), never with raw numbers.
#pragma once

#include <cstdint>
#include <string>
#include <system_error>

#include "platform/creation_access.h"

namespace corvane::vantor {

// What AccessPath tests, as access(2) numbers them.
enum class PathAccess : int { kExists = 0, kWrite = 2, kRead = 4, kReadWrite = 6 };

// The runtime library's access test (access(2); _waccess on Windows) on a
// path in the ANSI code page (the locale's codeset on POSIX). Returns no
// error or the runtime library's errno (generic category).
std::error_code AccessPath(const std::string& ansi_path, PathAccess access);

// The runtime library's errno for an error of the calls below: POSIX: the
// error's value; Windows: the errno of the condition a Windows error code
// means (ERROR_FILE_NOT_FOUND and ERROR_PATH_NOT_FOUND: ENOENT,
// ERROR_FILE_EXISTS: EEXIST, ERROR_ACCESS_DENIED: EACCES; one without such
// a condition: EINVAL), an errno value as it is.
int32_t RuntimeErrno(const std::error_code& error);

// Copies the regular file `from` to `to`; an existing `to` is replaced only
// with `overwrite` (else std::errc::file_exists). Returns no error or the
// OS error.
std::error_code CopyRegularFile(const std::string& from, const std::string& to, bool overwrite);

// Renames `from` to `to` (replacing a file there). Returns no error or the OS
// error (std::errc::no_such_file_or_directory when `from` is missing).
std::error_code RenamePath(const std::string& from, const std::string& to);

// Which step of CreateNewFileOfSize failed.
enum class SizedFileStep { kNone, kOpen, kSeek, kWrite, kClose };

struct SizedFileResult {
  SizedFileStep failed = SizedFileStep::kNone;
  std::error_code error;  // why the failed step failed
};

// Creates a new file (it must not exist yet, not even as a symbolic link or
// reparse point) with `access`, and makes it `size` bytes long, all zeros, by
// writing its last byte.
SizedFileResult CreateNewFileOfSize(const std::string& path, uint64_t size, CreationAccess access);

// What RecoverOwnerWrite found and did.
enum class OwnerWriteRecovery {
  kMissing,         // nothing at the path
  kWritable,        // its owner may write it already: left as it is
  kRecovered,       // a read-only regular file, made writable by its owner
  kNotRegularFile,  // a link or reparse point (never followed), or a read-only special file
  kNotOwn,          // read-only, but another user's or linked more than once: left alone
  kNotExamined,     // it could not be opened to be examined (see the error)
  kFailed,          // a read-only regular file that could not be made writable
};

// Makes the regular file at `path` writable by its owner again when it is
// read-only (POSIX: no owner write bit; Windows: the read-only attribute),
// provided the file is this process's user's and has no other name (a hard
// link planted elsewhere would change another file). It is examined and
// changed through a handle opened without following a link, so a link's
// target is never changed. `error` (may be null) receives why, for every
// outcome but kWritable and kRecovered: the open's error (kMissing:
// std::errc::no_such_file_or_directory; kNotRegularFile: the refusal, or
// std::errc::invalid_argument), std::errc::operation_not_permitted for
// kNotOwn, the change's error for kFailed.
OwnerWriteRecovery RecoverOwnerWrite(const std::string& path, std::error_code* error);

// Opens the file at `path` for reading and writing and closes it again: no
// error when it is a regular file that opens, else the open's error (a
// symbolic link or reparse point is never followed and refused:
// std::errc::too_many_symbolic_link_levels; a special file:
// std::errc::invalid_argument). Never blocks.
std::error_code ProbeReadWrite(const std::string& path);

// Creates the regular file at `path` (private when it is new) or empties the
// one there, never through a link, never a file with other names
// (std::errc::too_many_links) and never opening a special file. Returns no
// error or why (as ProbeReadWrite).
std::error_code CreateOrEmptyFile(const std::string& path);

// Creates the folder `path` (its parent must exist) with `access`. Returns
// no error, std::errc::file_exists when something is there already (left as
// it is), or why.
std::error_code MakeFolder(const std::string& path, CreationAccess access);

// Creates a fresh private folder (only the caller's user can enter it) whose
// name is `prefix` followed by six random characters, inside `parent`.
// Returns no error or why; `out` receives the folder's path.
std::error_code MakePrivateFolder(const std::string& parent, const std::string& prefix,
                                  std::string* out);

// Writes a diagnostic line where a debugger or the system log can see it
// (syslog on POSIX, the debugger output on Windows); used by code that runs
// before (or without) the log file.
void WriteDebugOutput(const std::string& text);

}  // namespace corvane::vantor
