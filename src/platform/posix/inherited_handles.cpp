#include "platform/inherited_handles.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <linux/sockios.h>

namespace corvane::vantor {
namespace {

// The descriptors of this process now, in ascending order; those of the
// listing itself excluded.
std::vector<int> OpenDescriptors() {
  std::vector<int> fds;
  DIR* dir = ::opendir("/proc/self/fd");
  if (!dir) return fds;
  const int own = ::dirfd(dir);
  while (const dirent* entry = ::readdir(dir)) {
    char* end = nullptr;
    const long fd = std::strtol(entry->d_name, &end, 10);
    if (end == entry->d_name || *end != '\0' || fd == own) continue;
    fds.push_back(static_cast<int>(fd));
  }
  ::closedir(dir);
  std::sort(fds.begin(), fds.end());
  return fds;
}

bool IsUnixStreamWithoutCloseOnExec(int fd) {
  const int flags = ::fcntl(fd, F_GETFD);
  if (flags < 0 || (flags & FD_CLOEXEC) != 0) return false;
  int value = 0;
  socklen_t size = sizeof value;
  if (::getsockopt(fd, SOL_SOCKET, SO_DOMAIN, &value, &size) != 0 || value != AF_UNIX) {
    return false;
  }
  size = sizeof value;
  return ::getsockopt(fd, SOL_SOCKET, SO_TYPE, &value, &size) == 0 && value == SOCK_STREAM;
}

// Bytes waiting to be read at `fd`, and bytes it sent that its peer has not
// read yet.
int Waiting(int fd) {
  int n = 0;
  return ::ioctl(fd, FIONREAD, &n) == 0 ? n : -1;
}
int Unread(int fd) {
  int n = 0;
  return ::ioctl(fd, SIOCOUTQ, &n) == 0 ? n : -1;
}

}  // namespace

uint64_t OpenSocketNotInherited(int family, int type, int protocol) {
  const int fd = ::socket(family, type | SOCK_CLOEXEC, protocol);
  return fd < 0 ? kNoSocket : static_cast<uint64_t>(fd);
}

int MarkWakeupPairNotInherited(const std::function<void()>& create,
                               const std::function<void()>& wake,
                               const std::function<void()>& drain) {
  const std::vector<int> before = OpenDescriptors();
  create();
  std::vector<int> candidates;
  for (int fd : OpenDescriptors()) {
    if (!std::binary_search(before.begin(), before.end(), fd) &&
        IsUnixStreamWithoutCloseOnExec(fd)) {
      candidates.push_back(fd);
    }
  }
  if (candidates.size() < 2) return 0;
  // Quiet before the wake-up; after it one end holds the byte and the other
  // has it unread; after the drain both are quiet again. Another thread's
  // sockets that appeared meanwhile do not follow these steps.
  std::vector<int> quiet;
  for (int fd : candidates) {
    if (Waiting(fd) == 0 && Unread(fd) == 0) quiet.push_back(fd);
  }
  wake();
  int reader = -1;
  int writer = -1;
  for (int fd : quiet) {
    if (Waiting(fd) == 1 && Unread(fd) == 0 && reader < 0) {
      reader = fd;
    } else if (Waiting(fd) == 0 && Unread(fd) > 0 && writer < 0) {
      writer = fd;
    }
  }
  drain();
  if (reader < 0 || writer < 0 || Waiting(reader) != 0 || Unread(writer) != 0) return 0;
  int marked = 0;
  for (int fd : {reader, writer}) {
    const int flags = ::fcntl(fd, F_GETFD);
    if (flags >= 0 && ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC) == 0) ++marked;
  }
  return marked;
}

bool IsNotInherited(uint64_t descriptor) {
  const int flags = ::fcntl(static_cast<int>(descriptor), F_GETFD);
  return flags >= 0 && (flags & FD_CLOEXEC) != 0;
}

}  // namespace corvane::vantor
