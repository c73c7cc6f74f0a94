#include "platform/resolv_conf.h"

#include <cerrno>
#include <mutex>
#include <sstream>
#include <string>

#include <fcntl.h>
#include <unistd.h>

namespace corvane::vantor {

namespace {

constexpr const char* kDefaultPath = "/etc/resolv.conf";

// Process-wide: the resolver configuration is the system's, one per process
// (the override lets tests point it at their own file).
std::mutex& PathMutex() {
  static std::mutex m;
  return m;
}

std::string& PathOverride() {
  static std::string path;
  return path;
}

}  // namespace

void SetResolvConfPath(std::string path) {
  std::lock_guard<std::mutex> lock(PathMutex());
  PathOverride() = std::move(path);
}

std::string ResolvConfPath() {
  std::lock_guard<std::mutex> lock(PathMutex());
  return PathOverride().empty() ? std::string(kDefaultPath) : PathOverride();
}

NameServers ParseNameServers(const std::string& text) {
  NameServers servers;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream words(line);
    std::string keyword, address;
    if (!(words >> keyword) || keyword != "nameserver" || !(words >> address)) continue;
    IpAddress parsed;
    if (!ParseIpAddress(address, &parsed)) continue;
    auto& slot = parsed.family == IpFamily::kIPv4 ? servers.ipv4 : servers.ipv6;
    if (!slot) slot = parsed;
    if (servers.ipv4 && servers.ipv6) break;
  }
  return servers;
}

bool ReadNameServers(NameServers* out) {
  if (!out) return false;
  // Opened close-on-exec (a stream would not be): a program the host starts
  // meanwhile does not get it. The file is read up to a bound.
  const int fd = ::open(ResolvConfPath().c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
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

}  // namespace corvane::vantor
