#include "platform/lock_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace corvane::vantor {
namespace {

constexpr int kOpenFlags = O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY;
constexpr mode_t kLockMode = 0664;

bool IsRegular(int fd) {
  struct stat st {};
  return ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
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
      result.error = ELOOP;
      return result;
    }
    if (errno != ENOENT) {
      result.error = errno;
      return result;
    }
    // Missing: create it. O_EXCL never follows a link that appears meanwhile.
    fd = ::open(path.c_str(), O_RDONLY | O_CREAT | O_EXCL | kOpenFlags, kLockMode);
    if (fd >= 0) {
      result.state = LockFileState::kCreated;
      break;
    }
    if (errno != EEXIST) {
      result.error = errno;
      return result;
    }
  }
  if (fd < 0) {
    result.error = EEXIST;
    return result;
  }
  if (!IsRegular(fd)) {
    ::close(fd);
    result.state = LockFileState::kNotRegular;
    result.error = EINVAL;
    return result;
  }
  if (::fchmod(fd, kLockMode) == 0) {
    result.mode_set = true;
  } else {
    result.mode_error = std::strerror(errno);
  }
  ::close(fd);
  return result;
}

PinnedLockFile::PinnedLockFile(const std::string& path) {
  fd_ = ::open(path.c_str(), O_RDWR | kOpenFlags);
  if (fd_ < 0) {
    error_ = errno;
    return;
  }
  struct stat direct {};
  if (::fstat(fd_, &direct) != 0 || !S_ISREG(direct.st_mode)) {
    ::close(fd_);
    fd_ = -1;
    error_ = EINVAL;
    return;
  }
  dev_ = static_cast<uint64_t>(direct.st_dev);
  ino_ = static_cast<uint64_t>(direct.st_ino);
  std::string proc = "/proc/self/fd/" + std::to_string(fd_);
  struct stat via_proc {};
  if (::stat(proc.c_str(), &via_proc) == 0 && via_proc.st_ino == direct.st_ino &&
      via_proc.st_dev == direct.st_dev) {
    alias_ = std::move(proc);
  } else {
    alias_ = path;  // no /proc: the path was checked just now
  }
}

PinnedLockFile::~PinnedLockFile() {
  if (fd_ >= 0) ::close(fd_);
}

bool PinnedLockFile::StillAt(const std::string& path) const noexcept {
  struct stat st {};
  return fd_ >= 0 && ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
         static_cast<uint64_t>(st.st_dev) == dev_ && static_cast<uint64_t>(st.st_ino) == ino_;
}

}  // namespace corvane::vantor
