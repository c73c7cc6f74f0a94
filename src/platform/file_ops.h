// POSIX file calls the file-system facade needs beyond std::filesystem.
#pragma once

#include <cstdint>
#include <string>
#include <system_error>

namespace corvane::vantor {

// Failures are std::error_code values of the system category.

// access(2) on a narrow path. Returns no error or the errno value.
std::error_code AccessPath(const std::string& path, int mode);

// Which step of CreateNewFileOfSize failed.
enum class SizedFileStep { kNone, kOpen, kSeek, kWrite, kClose };

struct SizedFileResult {
  SizedFileStep failed = SizedFileStep::kNone;
  std::error_code error;  // errno of the failed step
};

// Creates a new file (it must not exist yet, not even as a symbolic link)
// with permission bits exactly `mode` whatever the umask, and makes it `size`
// bytes long, all zeros, by writing its last byte.
SizedFileResult CreateNewFileOfSize(const std::string& path, uint64_t size, int mode);

// What RecoverOwnerWrite found and did.
enum class OwnerWriteRecovery {
  kMissing,         // nothing at the path
  kWritable,        // its owner may write it already: left as it is
  kRecovered,       // a read-only regular file, made writable by its owner
  kNotRegularFile,  // a symbolic link or a special file without owner write: left alone
  kNotOwn,          // read-only, but another user's or linked more than once: left alone
  kNotExamined,     // it could not be opened to be examined (see the error)
  kFailed,          // a read-only regular file whose mode could not be changed
};

// Gives the owner write permission on the regular file at `path` when it
// lacks it, provided the file is this process's user's and has no other
// name (a hard link planted elsewhere would change another file). The mode is read and changed
// through a descriptor opened without following a symbolic link, so a link's target is never
// changed. `error` (may be null) receives the errno of a failure.
OwnerWriteRecovery RecoverOwnerWrite(const std::string& path, std::error_code* error);

// Opens the file at `path` for reading and writing and closes it again: no
// error when it is a regular file that opens, else the errno (ELOOP for a symbolic
// link, which is never followed; EINVAL for a special file). Never blocks.
std::error_code ProbeReadWrite(const std::string& path);

// Creates the regular file at `path` (mode exactly 0600 when it is new) or
// empties the one there, never through a symbolic link, never a file with
// other names (EMLINK) and never opening a special file. Returns no error or the
// errno (ELOOP, EINVAL as above).
std::error_code CreateOrEmptyFile(const std::string& path);

// Creates the folder `path` (its parent must exist) with permission bits
// exactly `mode` whatever the umask. Returns no error, EEXIST when something is
// there already (left as it is), or the errno.
std::error_code MakeFolder(const std::string& path, int mode);

// Creates a fresh folder only the caller's user can enter (mode 0700) whose
// name is `prefix` followed by six random characters, inside `parent`.
// Returns no error or the errno; `out` receives the folder's path.
std::error_code MakePrivateFolder(const std::string& parent, const std::string& prefix,
                                  std::string* out);

// Writes a diagnostic line where a debugger or the system log can see it; used
// by code that runs before (or without) the log file.
void WriteDebugOutput(const std::string& text);

}  // namespace corvane::vantor
