/*
 * Wraps POSIX file and syslog calls in free functions that share no state. The file and folder
 * calls hand failures back as errno values, with 0 for success, and creating a sized file also
 * names the step that failed.
 */
#include "platform/file_ops.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

namespace corvane::vantor {

int AccessPath(const std::string& path, int mode) {
  return ::access(path.c_str(), mode) == 0 ? 0 : errno;
}

SizedFileResult CreateNewFileOfSize(const std::string& path, uint64_t size, int mode) {
  SizedFileResult result;
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC,
                        static_cast<mode_t>(mode));
  if (fd < 0) {
    result = {SizedFileStep::kOpen, errno};
    return result;
  }
  if (size > 0) {
    // For size 4096 this seeks to 4095 and writes one byte; the skipped range reads as zeros.
    if (size - 1 > static_cast<uint64_t>(INT64_MAX) ||
        ::lseek(fd, static_cast<off_t>(size - 1), SEEK_SET) < 0) {
      result = {SizedFileStep::kSeek, size - 1 > static_cast<uint64_t>(INT64_MAX) ? EINVAL : errno};
    } else {
      const char zero = 0;
      errno = 0;
      // A write that returns 0 sets no errno, so the cleared errno becomes EIO.
      if (::write(fd, &zero, 1) != 1) result = {SizedFileStep::kWrite, errno ? errno : EIO};
    }
  }
  // An earlier failure is kept over a close error.
  if (::close(fd) != 0 && result.failed == SizedFileStep::kNone) {
    result = {SizedFileStep::kClose, errno};
  }
  return result;
}

int MakePrivateFolder(const std::string& parent, const std::string& prefix, std::string* out) {
  std::string pattern = parent;
  if (pattern.empty() || pattern.back() != '/') pattern.push_back('/');
  pattern += prefix + "XXXXXX";
  // mkdtemp overwrites the six X's in place, so it needs a writable, NUL-terminated buffer.
  std::vector<char> buf(pattern.begin(), pattern.end());
  buf.push_back('\0');
  if (::mkdtemp(buf.data()) == nullptr) return errno;
  out->assign(buf.data());
  return 0;
}

void WriteDebugOutput(const std::string& text) {
  ::syslog(LOG_USER | LOG_DEBUG, "%s", text.c_str());
}

}  // namespace corvane::vantor
