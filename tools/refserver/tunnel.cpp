/*
 * Copies bytes between two descriptors on the calling thread, waiting in poll without a time
 * limit, and returns without closing either of them.
 */
#include "tunnel.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>

namespace refserver {
namespace {

// A write may take only part of the data, so it is repeated from where it stopped until everything
// is out.
bool WriteFd(int fd, const char* data, size_t size) {
  while (size > 0) {
    ssize_t n = ::write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

void RunTunnel(int client_fd, int target_fd, std::string_view pending) {
  if (!WriteFd(target_fd, pending.data(), pending.size())) return;
  pollfd fds[2] = {{client_fd, POLLIN, 0}, {target_fd, POLLIN, 0}};
  char buf[32768];
  for (;;) {
    int ready = ::poll(fds, 2, -1);
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return;
    for (int i = 0; i < 2; ++i) {
      // Hang-ups and errors are also passed to read, which first delivers the remaining data and
      // then reports the end.
      if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      ssize_t n = ::read(fds[i].fd, buf, sizeof(buf));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return;
      if (!WriteFd(fds[1 - i].fd, buf, static_cast<size_t>(n))) return;
    }
  }
}

}  // namespace refserver
