#include "platform/resolv_conf.h"

#include <cerrno>
#include <string>

#include <fcntl.h>
#include <unistd.h>

namespace corvane::vantor {

namespace {

constexpr const char* kDefaultPath = "/etc/resolv.conf";

}  // namespace

std::string ResolvConfPath() {
  std::string path = ResolvConfOverride();
  return path.empty() ? std::string(kDefaultPath) : path;
}

bool ReadNameServersFile(const std::string& path, NameServers* out) {
  if (!out || path.empty()) return false;
  // Opened close-on-exec (a stream would not be): a program the host starts
  // meanwhile does not get it. The file is read up to a bound.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return false;
  constexpr size_t kMaxBytes = 64 * 1024;
  std::string content;
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    content.append(buffer, static_cast<size_t>(n));
    if (content.size() >= kMaxBytes) break;
  }
  ::close(fd);
  *out = ParseNameServers(content);
  return out->ipv4 || out->ipv6;
}

bool ReadNameServers(NameServers* out) { return ReadNameServersFile(ResolvConfPath(), out); }

}  // namespace corvane::vantor
