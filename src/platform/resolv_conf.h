// The machine's DNS name servers: the first IPv4 and the first IPv6
// "nameserver" line of the resolver configuration file.
#pragma once

#include <optional>
#include <string>

#include "platform/ip_address.h"

namespace corvane::vantor {

struct NameServers {
  std::optional<IpAddress> ipv4;
  std::optional<IpAddress> ipv6;
};

// The file read by ReadNameServers, "/etc/resolv.conf" unless set (an empty
// path restores the default).
void SetResolvConfPath(std::string path);
std::string ResolvConfPath();

// Reads the name servers afresh. True when at least one was found.
bool ReadNameServers(NameServers* out);

// The same rule applied to text in resolv.conf syntax.
NameServers ParseNameServers(const std::string& text);

}  // namespace corvane::vantor
