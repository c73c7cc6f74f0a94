#include "platform/resolv_conf.h"

namespace corvane::vantor {

namespace {

constexpr const char* kDefaultPath = "/etc/resolv.conf";

}  // namespace

std::string ResolvConfPath() {
  std::string path = ResolvConfOverride();
  return path.empty() ? std::string(kDefaultPath) : path;
}

bool ReadNameServers(NameServers* out) { return ReadNameServersFile(ResolvConfPath(), out); }

}  // namespace corvane::vantor
