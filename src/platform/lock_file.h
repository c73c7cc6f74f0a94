// The empty file that processes lock to take turns at a shared log file.
//
// The file lives in a folder every user can write to, so it is never opened
// through a symbolic link, never truncated, and anything but a regular file
// owned by the process's effective user is refused: whoever can open a lock
// file can hold it. It is created with mode 0600 whatever the umask.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <system_error>

namespace corvane::vantor {

enum class LockFileState {
  kExisted,       // a regular file of ours was there already
  kCreated,       // it was missing and has been created empty
  kNotRegular,    // a symbolic link, folder, pipe or device sits at the path
  kForeignOwner,  // a regular file owned by another user sits at the path
  kFailed,        // it could neither be opened nor created (see error)
};

struct LockFileCheck {
  LockFileState state = LockFileState::kFailed;
  std::error_code error;       // why the open or create failed
  bool mode_set = false;       // mode 0600 was set on the open descriptor
  std::error_code mode_error;  // why the mode could not be set
};

// Opens `path` without following a symbolic link, creating it empty when it
// is missing (never truncating), checks that it is a regular file owned by
// the effective user and sets its mode to 0600 through the open descriptor.
LockFileCheck EnsureLockFile(const std::string& path);

// Outcome of waiting for the lock.
enum class LockWait {
  kLocked,    // the exclusive lock is held
  kTimedOut,  // someone else held it for the whole limit
  kFailed,    // locking failed (see the error)
};

// A read-write descriptor on the checked lock file at `path` (a regular file
// owned by the effective user), opened without following a symbolic link and
// kept open (close-on-exec). Record locks belong to the process, not to a
// thread, and closing any descriptor of the file drops them: serialise the
// threads that lock, and close a pin only while the process holds none.
class PinnedLockFile {
 public:
  explicit PinnedLockFile(const std::string& path);
  ~PinnedLockFile();
  PinnedLockFile(const PinnedLockFile&) = delete;
  PinnedLockFile& operator=(const PinnedLockFile&) = delete;

  bool ok() const noexcept { return fd_ >= 0; }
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
  int fd_ = -1;
  std::error_code error_;
  uint64_t dev_ = 0;
  uint64_t ino_ = 0;
};

}  // namespace corvane::vantor
