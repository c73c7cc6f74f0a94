#include "platform/lock_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <thread>

namespace corvane::vantor {
namespace {

constexpr int kOpenFlags = O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY;
constexpr mode_t kLockMode = 0600;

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
  if ((st.st_mode & 07777) == kLockMode || ::fchmod(fd, kLockMode) == 0) {
    result.mode_set = true;
  } else {
    result.mode_error = LastError();
  }
  ::close(fd);
  return result;
}

PinnedLockFile::PinnedLockFile(const std::string& path) {
  fd_ = ::open(path.c_str(), O_RDWR | kOpenFlags);
  if (fd_ < 0) {
    error_ = LastError();
    return;
  }
  struct stat st {};
  if (const LockFileState refused = CheckDescriptor(fd_, &st); refused != LockFileState::kExisted) {
    ::close(fd_);
    fd_ = -1;
    error_ =
        std::make_error_code(refused == LockFileState::kNotRegular ? std::errc::invalid_argument
                                                                   : std::errc::permission_denied);
    return;
  }
  dev_ = static_cast<uint64_t>(st.st_dev);
  ino_ = static_cast<uint64_t>(st.st_ino);
}

PinnedLockFile::~PinnedLockFile() {
  if (fd_ >= 0) ::close(fd_);
}

bool PinnedLockFile::StillAt(const std::string& path) const noexcept {
  struct stat st {};
  return fd_ >= 0 && ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
         static_cast<uint64_t>(st.st_dev) == dev_ && static_cast<uint64_t>(st.st_ino) == ino_;
}

LockWait PinnedLockFile::LockExclusive(std::chrono::milliseconds limit,
                                       std::error_code* error) noexcept {
  if (fd_ < 0) {
    if (error) *error = std::make_error_code(std::errc::bad_file_descriptor);
    return LockWait::kFailed;
  }
  const auto deadline = std::chrono::steady_clock::now() + limit;
  std::chrono::milliseconds pause(1);
  for (;;) {
    struct flock whole {};
    whole.l_type = F_WRLCK;
    whole.l_whence = SEEK_SET;
    if (::fcntl(fd_, F_SETLK, &whole) == 0) return LockWait::kLocked;
    if (errno != EACCES && errno != EAGAIN && errno != EINTR) {
      if (error) *error = LastError();
      return LockWait::kFailed;
    }
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) return LockWait::kTimedOut;
    std::this_thread::sleep_for(
        std::min<std::chrono::steady_clock::duration>(pause, deadline - now));
    pause = std::min(pause * 2, std::chrono::milliseconds(50));
  }
}

std::error_code PinnedLockFile::Unlock() noexcept {
  if (fd_ < 0) return std::make_error_code(std::errc::bad_file_descriptor);
  struct flock whole {};
  whole.l_type = F_UNLCK;
  whole.l_whence = SEEK_SET;
  return ::fcntl(fd_, F_SETLK, &whole) == 0 ? std::error_code() : LastError();
}

}  // namespace corvane::vantor
