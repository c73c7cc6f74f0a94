// The portable part of the name-server lookup: the resolv.conf parser and
// the test override.
#include "platform/resolv_conf.h"

#include <sstream>

#include "common/thread_annotations.h"

namespace corvane::vantor {

namespace {

// Process-wide: the resolver configuration is the system's, one per process
// (the override lets tests point it at their own file).
struct PathOverride {
  Mutex mu;
  std::string path VT_GUARDED_BY(mu);
};

PathOverride& Override() {
  static PathOverride slot;
  return slot;
}

}  // namespace

void SetResolvConfPath(std::string path) {
  PathOverride& slot = Override();
  MutexLock lock(slot.mu);
  slot.path = std::move(path);
}

std::string ResolvConfOverride() {
  PathOverride& slot = Override();
  MutexLock lock(slot.mu);
  return slot.path;
}

NameServers ParseNameServers(const std::string& text) {
  NameServers servers;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream words(line);
    std::string keyword, address;
    // Skips comments, other keywords and a keyword without an address; words after the address are
    // ignored.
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
