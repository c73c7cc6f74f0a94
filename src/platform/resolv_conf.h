// The machine's DNS name servers: the first IPv4 and the first IPv6 server.
//
// Linux: the "nameserver" lines of the resolver configuration file
// (/etc/resolv.conf). Windows: the DNS servers of the first network adapter
// GetAdaptersAddresses lists (all families, no flags), in its order.
#pragma once

#include <optional>
#include <string>

#include "platform/ip_address.h"

namespace corvane::vantor {

struct NameServers {
  std::optional<IpAddress> ipv4;
  std::optional<IpAddress> ipv6;
};

// A file in resolv.conf syntax read by ReadNameServers instead of the
// system's source (an empty path restores it). Linux: replaces
// "/etc/resolv.conf". Windows: replaces the adapters' list; tests use it to
// point the resolver at their own servers on both platforms.
void SetResolvConfPath(std::string path);
// The file ReadNameServers reads: the override, else "/etc/resolv.conf" on
// Linux and empty (no file: the adapters) on Windows.
std::string ResolvConfPath();

// Reads the name servers afresh. True when at least one was found.
bool ReadNameServers(NameServers* out);

// The first IPv4 and first IPv6 "nameserver" line of text in resolv.conf
// syntax (the same on every platform).
NameServers ParseNameServers(const std::string& text);

// ParseNameServers of the file at `path`; false when it cannot be read or
// names no server.
bool ReadNameServersFile(const std::string& path, NameServers* out);

// The override set by SetResolvConfPath, empty when none.
std::string ResolvConfOverride();

}  // namespace corvane::vantor
