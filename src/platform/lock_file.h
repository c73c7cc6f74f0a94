// The empty file that processes lock to take turns at a shared log file.
//
// The file lives in a folder every user can write to, so it is never opened
// through a symbolic link, never truncated, and anything but a regular file
// is refused.
#pragma once

#include <cstdint>
#include <string>

namespace corvane::vantor {

enum class LockFileState {
  kExisted,     // a regular file was there already
  kCreated,     // it was missing and has been created empty
  kNotRegular,  // a symbolic link, folder, pipe or device sits at the path
  kFailed,      // it could neither be opened nor created (see error)
};

struct LockFileCheck {
  LockFileState state = LockFileState::kFailed;
  int error = 0;            // errno of the failed open or create
  bool mode_set = false;    // mode 0664 was set on the open descriptor
  std::string mode_error;   // why the mode could not be set
};

// Opens `path` without following a symbolic link, creating it empty when it
// is missing (never truncating), checks that it is a regular file and sets
// its mode to 0664 through the open descriptor.
LockFileCheck EnsureLockFile(const std::string& path);

// A read-write descriptor on the regular file at `path`, opened without
// following a symbolic link and kept open (close-on-exec). alias() names
// that very file (the descriptor's entry under /proc/self/fd) so that a
// path-based locker opens the checked file even if the path is replaced
// meanwhile. Closing any descriptor of a file drops the process's POSIX
// record locks on it: close a pin only while the process holds none.
class PinnedLockFile {
 public:
  explicit PinnedLockFile(const std::string& path);
  ~PinnedLockFile();
  PinnedLockFile(const PinnedLockFile&) = delete;
  PinnedLockFile& operator=(const PinnedLockFile&) = delete;

  bool ok() const noexcept { return fd_ >= 0; }
  int error() const noexcept { return error_; }  // errno, or EINVAL for a non-regular file
  const std::string& alias() const noexcept { return alias_; }

  // True while `path` still names the pinned file (not replaced or removed).
  bool StillAt(const std::string& path) const noexcept;

 private:
  int fd_ = -1;
  int error_ = 0;
  uint64_t dev_ = 0;
  uint64_t ino_ = 0;
  std::string alias_;
};

}  // namespace corvane::vantor
