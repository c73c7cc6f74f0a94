/*
 * Prepares a lock file and then locks the whole of it with POSIX record locks through one
 * descriptor kept open for the object's life. EnsureLockFile creates the file if needed and sets
 * its mode; PinnedLockFile opens without O_CREAT, so the file must exist by then. Both refuse
 * links, non-regular files and files of another user. The device and inode recorded at opening let
 * StillAt tell whether a path still names the pinned file.
 */
#include "platform/lock_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/posix/creation_mode.h"

namespace corvane::vantor {
namespace {

// O_NONBLOCK keeps the open from hanging on a FIFO before CheckDescriptor can refuse it.
constexpr int kOpenFlags = O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY;
const mode_t kLockMode = FileModeFor(CreationAccess::kPrivate);

std::error_code LastError() { return {errno, std::system_category()}; }

// Why the open descriptor is not a lock file of ours; none when it is.
LockFileState CheckDescriptor(int fd, struct stat* st) {
  if (::fstat(fd, st) != 0 || !S_ISREG(st->st_mode)) return LockFileState::kNotRegular;
  if (st->st_uid != ::geteuid()) return LockFileState::kForeignOwner;
  return LockFileState::kExisted;
}

}  // namespace

LockFileCheck EnsureLockFile(const std::string& path) {
  LockFileCheck result;
  int fd = -1;
  // The file can appear or vanish between the two opens: ENOENT leads to the exclusive create, and
  // EEXIST from that leads back to the plain open. Three rounds without a descriptor end in
  // file_exists.
  for (int attempt = 0; attempt < 3 && fd < 0; ++attempt) {
    fd = ::open(path.c_str(), O_RDONLY | kOpenFlags);
    if (fd >= 0) {
      result.state = LockFileState::kExisted;
      break;
    }
    if (errno == ELOOP) {
      result.state = LockFileState::kNotRegular;
      result.error = LastError();
      return result;
    }
    if (errno != ENOENT) {
      result.error = LastError();
      return result;
    }
    // Missing: create it. O_EXCL never follows a link that appears meanwhile.
    fd = ::open(path.c_str(), O_RDONLY | O_CREAT | O_EXCL | kOpenFlags, kLockMode);
    if (fd >= 0) {
      result.state = LockFileState::kCreated;
      break;
    }
    if (errno != EEXIST) {
      result.error = LastError();
      return result;
    }
  }
  if (fd < 0) {
    result.error = std::make_error_code(std::errc::file_exists);
    return result;
  }
  struct stat st {};
  if (const LockFileState refused = CheckDescriptor(fd, &st); refused != LockFileState::kExisted) {
    ::close(fd);
    result.state = refused;
    result.error =
        std::make_error_code(refused == LockFileState::kNotRegular ? std::errc::invalid_argument
                                                                   : std::errc::permission_denied);
    return result;
  }
  // The mask drops the file type and keeps the mode bits. A new file may need fchmod too, since
  // the umask can clear bits at creation. A failure goes to access_error only and leaves state as
  // it was.
  if ((st.st_mode & 07777) == kLockMode || ::fchmod(fd, kLockMode) == 0) {
    result.access_set = true;
  } else {
    result.access_error = LastError();
  }
  ::close(fd);
  return result;
}

PinnedLockFile::PinnedLockFile(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDWR | kOpenFlags);
  if (fd < 0) {
    error_ = LastError();
    return;
  }
  struct stat st {};
  if (const LockFileState refused = CheckDescriptor(fd, &st); refused != LockFileState::kExisted) {
    ::close(fd);
    error_ =
        std::make_error_code(refused == LockFileState::kNotRegular ? std::errc::invalid_argument
                                                                   : std::errc::permission_denied);
    return;
  }
  handle_ = fd;
  device_ = static_cast<uint64_t>(st.st_dev);
  file_id_ = static_cast<uint64_t>(st.st_ino);
}

// Closing also drops the record lock. So does closing any other descriptor of the same file in
// this process, so EnsureLockFile must not run on a file locked here.
PinnedLockFile::~PinnedLockFile() {
  if (ok()) ::close(Descriptor(handle_));
}

bool PinnedLockFile::StillAt(const std::string& path) const noexcept {
  struct stat st {};
  return ok() && ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
         static_cast<uint64_t>(st.st_dev) == device_ &&
         static_cast<uint64_t>(st.st_ino) == file_id_;
}

PinnedLockFile::TryLock PinnedLockFile::TryLockOnce(std::error_code* error) noexcept {
  // l_start and l_len stay zero; a zero length reaches to the end of the file however far it
  // grows.
  struct flock whole {};
  whole.l_type = F_WRLCK;
  whole.l_whence = SEEK_SET;
  if (::fcntl(Descriptor(handle_), F_SETLK, &whole) == 0) return TryLock::kLocked;
  // POSIX lets a conflicting lock be reported as either EACCES or EAGAIN.
  if (errno == EACCES || errno == EAGAIN || errno == EINTR) return TryLock::kBusy;
  if (error) *error = LastError();
  return TryLock::kFailed;
}

std::error_code PinnedLockFile::Unlock() noexcept {
  if (!ok()) return std::make_error_code(std::errc::bad_file_descriptor);
  struct flock whole {};
  whole.l_type = F_UNLCK;
  whole.l_whence = SEEK_SET;
  return ::fcntl(Descriptor(handle_), F_SETLK, &whole) == 0 ? std::error_code() : LastError();
}

}  // namespace corvane::vantor
