#include "platform/resolv_conf.h"

#include <fstream>
#include <mutex>
#include <sstream>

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
  std::ifstream in(ResolvConfPath(), std::ios::binary);
  if (!in) return false;
  std::ostringstream content;
  content << in.rdbuf();
  *out = ParseNameServers(content.str());
  return out->ipv4 || out->ipv6;
}

}  // namespace corvane::vantor
