// The empty file that processes lock to take turns at a shared log file.
//
// The file lives in a folder every user can write to, so it is never opened
// through a symbolic link (Windows: any reparse point), never truncated, and
// anything but a regular file owned by the process's user is refused:
// whoever can open a lock file can hold it. It is created private
// (CreationAccess::kPrivate: mode 0600 whatever the umask, or an owner-only
// security descriptor). Paths are UTF-8 text.
#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <system_error>

#include "platform/native_file_io.h"

namespace corvane::vantor {

// The turns the threads of one process take at lock files. A lock file's
// lock belongs to the process on POSIX, not to a thread (record locks do not
// exclude two threads of one process), and closing any descriptor of the
// file drops it; on Windows a second lock through the same handle fails
// rather than waits. So every user of a lock file in the process holds this
// mutex around the file lock, and while it opens (EnsureLockFile, a
// PinnedLockFile) or closes a descriptor of the file. Not an annotated
// Mutex: it guards no member, only the turns at the operating system's
// lock, and is taken conditionally (a bounded try, in the log's
// CrossProcessLock) or held across a fork.
std::mutex& ProcessLockFileMutex();

enum class LockFileState {
  kExisted,       // a regular file of ours was there already
  kCreated,       // it was missing and has been created empty
  kNotRegular,    // a symbolic link, reparse point, folder, pipe or device sits at the path
  kForeignOwner,  // a regular file owned by another user sits at the path
  kFailed,        // it could neither be opened nor created (see error)
};

struct LockFileCheck {
  LockFileState state = LockFileState::kFailed;
  std::error_code error;         // why the open or create failed
  bool access_set = false;       // made private (owner only) on the open handle
  std::error_code access_error;  // why it could not be made private
};

// Opens `path` without following a link, creating it empty when it is
// missing (never truncating), checks that it is a regular file owned by this
// process's user and makes it private through the open handle. Call it
// holding ProcessLockFileMutex().
LockFileCheck EnsureLockFile(const std::string& path);

// Outcome of waiting for the lock.
enum class LockWait {
  kLocked,    // the exclusive lock is held
  kTimedOut,  // someone else held it for the whole limit
  kFailed,    // locking failed (see the error)
};

// A read-write handle on the checked lock file at `path` (a regular file
// owned by this process's user), opened without following a link and kept
// open (not inherited by child processes). Open, lock and close it only
// holding ProcessLockFileMutex() (see there).
class PinnedLockFile {
 public:
  explicit PinnedLockFile(const std::string& path);
  ~PinnedLockFile();
  PinnedLockFile(const PinnedLockFile&) = delete;
  PinnedLockFile& operator=(const PinnedLockFile&) = delete;

  bool ok() const noexcept { return handle_ != kInvalidOsFile; }
  // Why it is not open: the open's error, std::errc::invalid_argument for a
  // file that is not regular, std::errc::permission_denied for another
  // user's file.
  std::error_code error() const noexcept { return error_; }

  // True while `path` still names the pinned file (not replaced or removed).
  bool StillAt(const std::string& path) const noexcept;

  // Takes an exclusive lock on the whole file, trying again with short sleeps
  // until `limit` has passed (a zero limit tries once). Never waits longer.
  LockWait LockExclusive(std::chrono::milliseconds limit, std::error_code* error) noexcept;
  std::error_code Unlock() noexcept;

 private:
  enum class TryLock { kLocked, kBusy, kFailed };
  // One attempt at the exclusive lock, without waiting (each OS's own).
  TryLock TryLockOnce(std::error_code* error) noexcept;

  OsFileHandle handle_ = kInvalidOsFile;
  std::error_code error_;
  // The file's identity: device and inode (Windows: volume serial number
  // and file index).
  uint64_t device_ = 0;
  uint64_t file_id_ = 0;
};

}  // namespace corvane::vantor
