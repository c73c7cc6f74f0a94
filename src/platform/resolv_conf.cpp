// The portable part of the name-server lookup: the resolv.conf parser and
// the test override.
#include "platform/resolv_conf.h"

#include <mutex>
#include <sstream>

namespace corvane::vantor {

namespace {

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

std::string ResolvConfOverride() {
  std::lock_guard<std::mutex> lock(PathMutex());
  return PathOverride();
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

}  // namespace corvane::vantor
