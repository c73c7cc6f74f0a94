#include "platform/append_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/posix/creation_mode.h"

namespace corvane::vantor {
namespace {

// O_NONBLOCK: opening a FIFO must not wait for a reader.
constexpr int kFlags = O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY;

std::error_code LastError() { return {errno, std::system_category()}; }

AppendOpen Check(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return AppendOpen::kNotRegular;
  if (st.st_uid != ::geteuid() && st.st_uid != 0) return AppendOpen::kForeignOwner;
  return AppendOpen::kOpened;
}

}  // namespace

AppendStream OpenAppendStream(const std::string& path, CreationAccess access) {
  AppendStream result;
  const mode_t mode = FileModeFor(access);
  constexpr int kAppend = O_WRONLY | O_APPEND | kFlags;
  int fd = ::open(path.c_str(), kAppend | O_CREAT | O_EXCL, mode);
  if (fd >= 0) {
    result.created = true;
    // The umask applies to the mode given to open; set it exactly.
    if (::fchmod(fd, mode) != 0) result.error = LastError();
  } else if (errno == EEXIST) {
    fd = ::open(path.c_str(), kAppend);
  }
  if (fd < 0) {
    result.error = LastError();
    result.outcome = result.error.value() == ELOOP || result.error.value() == ENXIO ||
                             result.error.value() == EISDIR
                         ? AppendOpen::kNotRegular
                         : AppendOpen::kFailed;
    return result;
  }
  result.outcome = Check(fd);
  if (result.outcome != AppendOpen::kOpened) {
    ::close(fd);
    return result;
  }
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  result.stream = ::fdopen(fd, "a");
  if (!result.stream) {
    result.error = LastError();
    result.outcome = AppendOpen::kFailed;
    ::close(fd);
  }
  return result;
}

std::error_code AddOwnerWrite(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | kFlags);
  if (fd < 0) return LastError();
  struct stat st {};
  std::error_code result;
  if (::fstat(fd, &st) != 0) {
    result = LastError();
  } else if (!S_ISREG(st.st_mode)) {
    result = std::make_error_code(std::errc::invalid_argument);
  } else if (::fchmod(fd, (st.st_mode & 07777) | S_IWUSR) != 0) {
    result = LastError();
  }
  ::close(fd);
  return result;
}

}  // namespace corvane::vantor
