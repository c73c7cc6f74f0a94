/*
 * Finds DNS servers, either in a file or in the Windows adapter list. ReadNameServers picks the
 * source: a non-empty override path decides alone, and the adapters are not asked when that file
 * cannot be read or names no server. Both sources return true only when at least one server was
 * found. Callers must test that result before using out, which can be overwritten even when the
 * answer is false.
 */
#include "platform/resolv_conf.h"

// Winsock first: the IP helper's headers need its types.
#include <winsock2.h>
#include <ws2ipdef.h>

#include <iphlpapi.h>

#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>

#include "platform/path_text.h"

namespace corvane::vantor {

bool ReadNameServersFile(const std::string& path, NameServers* out) {
  if (!out || path.empty()) return false;
  std::ifstream in(Utf8ToPath(path), std::ios::binary);
  if (!in) return false;
  std::ostringstream content;
  content << in.rdbuf();
  *out = ParseNameServers(content.str());
  return out->ipv4 || out->ipv6;
}

namespace {

// Copies an address only if its family is IPv4 or IPv6 and the reported length covers the whole
// structure; for other entries it returns false and the caller skips them. The bytes stay in
// network order.
bool FromSocketAddress(const SOCKET_ADDRESS& address, IpAddress* out) {
  const sockaddr* sa = address.lpSockaddr;
  if (!sa) return false;
  if (sa->sa_family == AF_INET &&
      address.iSockaddrLength >= static_cast<int>(sizeof(sockaddr_in))) {
    const auto* v4 = reinterpret_cast<const sockaddr_in*>(sa);
    *out = IpAddress{};
    out->family = IpFamily::kIPv4;
    std::memcpy(out->bytes.data(), &v4->sin_addr, 4);
    return true;
  }
  if (sa->sa_family == AF_INET6 &&
      address.iSockaddrLength >= static_cast<int>(sizeof(sockaddr_in6))) {
    const auto* v6 = reinterpret_cast<const sockaddr_in6*>(sa);
    *out = IpAddress{};
    out->family = IpFamily::kIPv6;
    std::memcpy(out->bytes.data(), &v6->sin6_addr, 16);
    out->scope_id = v6->sin6_scope_id;
    return true;
  }
  return false;
}

// The first adapter's DNS servers: asked first for the size the list needs
// (which must be reported too small, with a size above 0), then for it.
bool ReadAdapterServers(NameServers* out) {
  ULONG size = 0;
  if (GetAdaptersAddresses(AF_UNSPEC, 0, nullptr, nullptr, &size) != ERROR_BUFFER_OVERFLOW ||
      size == 0) {
    return false;
  }
  // The list may grow between the two calls: a few tries with the new size.
  std::unique_ptr<unsigned char[]> buffer;
  ULONG rc = ERROR_BUFFER_OVERFLOW;
  // An overflow updates size, so the next pass allocates what the call last asked for; presetting
  // rc lets the first pass run.
  for (int attempt = 0; attempt < 3 && rc == ERROR_BUFFER_OVERFLOW; ++attempt) {
    buffer.reset(new (std::nothrow) unsigned char[size]);
    if (!buffer) return false;
    rc = GetAdaptersAddresses(AF_UNSPEC, 0, nullptr,
                              reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.get()), &size);
  }
  if (rc != NO_ERROR) return false;
  const auto* first = reinterpret_cast<const IP_ADAPTER_ADDRESSES*>(buffer.get());
  NameServers servers;
  for (const IP_ADAPTER_DNS_SERVER_ADDRESS* dns = first->FirstDnsServerAddress; dns;
       dns = dns->Next) {
    IpAddress parsed;
    if (!FromSocketAddress(dns->Address, &parsed)) continue;
    auto& slot = parsed.family == IpFamily::kIPv4 ? servers.ipv4 : servers.ipv6;
    // The first server of each family wins: two IPv4 entries followed by one IPv6 entry keep the
    // first and the third.
    if (!slot) slot = parsed;
  }
  *out = servers;
  return servers.ipv4 || servers.ipv6;
}

}  // namespace

std::string ResolvConfPath() { return ResolvConfOverride(); }

bool ReadNameServers(NameServers* out) {
  if (!out) return false;
  const std::string path = ResolvConfOverride();
  if (!path.empty()) return ReadNameServersFile(path, out);
  return ReadAdapterServers(out);
}

}  // namespace corvane::vantor
