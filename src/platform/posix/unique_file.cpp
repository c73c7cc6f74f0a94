#include "platform/unique_file.h"

#include <cerrno>
#include <ctime>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/random_bits.h"

namespace corvane::vantor {

namespace {

constexpr size_t kTokenLength = 12;
constexpr size_t kMaxTokenLength = 64;
constexpr int kCreateAttempts = 64;
constexpr char kTokenAlphabet[] = "0123456789abcdefghijklmnopqrstuvwxyz";

std::string RandomToken() {
  unsigned char bytes[kTokenLength];
  OsRandomBytes(bytes, sizeof bytes);
  std::string token(kTokenLength, '0');
  for (size_t i = 0; i < kTokenLength; ++i) {
    token[i] = kTokenAlphabet[bytes[i] % (sizeof kTokenAlphabet - 1)];
  }
  return token;
}

bool IsTokenChar(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// True when `name` is "<base>.<token><suffix>".
bool MatchesPattern(const std::string& name, const std::string& base, const std::string& suffix) {
  const size_t fixed = base.size() + 1 + suffix.size();
  if (name.size() <= fixed || name.size() > fixed + kMaxTokenLength) return false;
  if (name.compare(0, base.size(), base) != 0 || name[base.size()] != '.') return false;
  if (name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0) return false;
  for (size_t i = base.size() + 1; i < name.size() - suffix.size(); ++i) {
    if (!IsTokenChar(name[i])) return false;
  }
  return true;
}

void CloseQuietly(int fd) {
  if (fd >= 0) ::close(fd);
}

}  // namespace

OsFileHandle OsCreateUniqueFile(const std::string& stem, const std::string& suffix,
                                std::string* path, std::error_code* error) {
  for (int attempt = 0; attempt < kCreateAttempts; ++attempt) {
    std::string name = stem + "." + RandomToken() + suffix;
    int fd;
    do {
      fd = ::open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      if (error) *error = std::error_code(errno, std::system_category());
      return kInvalidOsFile;
    }
    // The umask may have taken bits away; the mode is 0600 whatever it is.
    if (::fchmod(fd, 0600) != 0) {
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
    if (!MatchesPattern(name, base, suffix)) continue;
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
