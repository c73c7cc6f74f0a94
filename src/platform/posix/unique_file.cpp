#include "platform/unique_file.h"

#include <cerrno>
#include <ctime>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/posix/creation_mode.h"

namespace corvane::vantor {

namespace {

constexpr int kCreateAttempts = 64;
const mode_t kMode = FileModeFor(CreationAccess::kPrivate);

void CloseQuietly(int fd) {
  if (fd >= 0) ::close(fd);
}

}  // namespace

OsFileHandle OsCreateUniqueFile(const std::string& stem, const std::string& suffix,
                                std::string* path, std::error_code* error) {
  for (int attempt = 0; attempt < kCreateAttempts; ++attempt) {
    std::string name = stem + "." + UniqueFileToken() + suffix;
    int fd;
    do {
      fd = ::open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, kMode);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      if (error) *error = std::error_code(errno, std::system_category());
      return kInvalidOsFile;
    }
    // The umask may have taken bits away; the mode is exact whatever it is.
    if (::fchmod(fd, kMode) != 0) {
      const int failure = errno;
      ::unlink(name.c_str());
      ::close(fd);
      if (error) *error = std::error_code(failure, std::system_category());
      return kInvalidOsFile;
    }
    // A cleaner that found the file in the moment before this lock holds it
    // and removes it: start again under a new name. A file system without
    // locks gives a file that no cleaner can take either.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) {
      ::close(fd);
      continue;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || st.st_nlink == 0) {
      ::close(fd);
      continue;
    }
    if (path) *path = std::move(name);
    return fd;
  }
  if (error) *error = std::error_code(EEXIST, std::system_category());
  return kInvalidOsFile;
}

size_t OsRemoveAbandonedFiles(const std::string& stem, const std::string& suffix,
                              int64_t min_age_seconds) {
  const size_t slash = stem.find_last_of('/');
  const std::string folder =
      slash == std::string::npos ? "." : (slash == 0 ? "/" : stem.substr(0, slash));
  const std::string base = slash == std::string::npos ? stem : stem.substr(slash + 1);
  if (base.empty()) return 0;
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return 0;
  const int dir_fd = ::dirfd(dir);
  const uid_t user = ::geteuid();
  const int64_t now = static_cast<int64_t>(::time(nullptr));
  size_t removed = 0;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    if (!IsUniqueFileName(name, base, suffix)) continue;
    const int fd = ::openat(dir_fd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) continue;
    struct stat held {};
    struct stat named {};
    // Ours, left alone long enough, and with nobody holding its lock; the
    // name must still be that very file when it is removed.
    const bool abandoned = ::fstat(fd, &held) == 0 && S_ISREG(held.st_mode) &&
                           held.st_uid == user &&
                           now - static_cast<int64_t>(held.st_mtim.tv_sec) >= min_age_seconds &&
                           ::flock(fd, LOCK_EX | LOCK_NB) == 0 &&
                           ::fstatat(dir_fd, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
                           named.st_dev == held.st_dev && named.st_ino == held.st_ino;
    if (abandoned && ::unlinkat(dir_fd, name.c_str(), 0) == 0) ++removed;
    CloseQuietly(fd);
  }
  ::closedir(dir);
  return removed;
}

}  // namespace corvane::vantor
