/*
 * Provides the loopback UDP side of the DNS tests: finding a free port, playing a server by hand,
 * sending a datagram from a chosen address and reading questions out of a dnsmasq log. Sockets are
 * made through BoundSocket, which takes numeric addresses of either family. A hand-driven server
 * is bound first, then receives a query, and can then reply, because receiving is what records the
 * address to reply to. Failures are reported by return value, so the calling test decides what
 * they mean.
 */
#include "dns_test_servers.h"

#include <cstring>
#include <sstream>

namespace corvane::vantor::dns_test {
namespace {

using support::CloseSocket;
using support::kNoSocket;
using support::SocketHandle;

// Tries IPv4, then IPv6, on the same zeroed storage. inet_pton does no name lookup, so a host name
// gives false, and then `*len` is not set.
bool ToSockaddr(const std::string& address, uint16_t port, sockaddr_storage* ss, socklen_t* len) {
  std::memset(ss, 0, sizeof *ss);
  auto* v4 = reinterpret_cast<sockaddr_in*>(ss);
  if (inet_pton(AF_INET, address.c_str(), &v4->sin_addr) == 1) {
    v4->sin_family = AF_INET;
    v4->sin_port = htons(port);
    *len = sizeof(sockaddr_in);
    return true;
  }
  auto* v6 = reinterpret_cast<sockaddr_in6*>(ss);
  if (inet_pton(AF_INET6, address.c_str(), &v6->sin6_addr) == 1) {
    v6->sin6_family = AF_INET6;
    v6->sin6_port = htons(port);
    *len = sizeof(sockaddr_in6);
    return true;
  }
  return false;
}

// The caller owns the returned socket and must close it. Port 0 lets the system choose one. A
// failed bind closes the socket here, so kNoSocket leaves nothing to clean up.
SocketHandle BoundSocket(const std::string& address, uint16_t port) {
  sockaddr_storage ss;
  socklen_t len;
  if (!ToSockaddr(address, port, &ss, &len)) return kNoSocket;
  const SocketHandle fd = support::OpenSocket(ss.ss_family, SOCK_DGRAM);
  if (fd == kNoSocket) return kNoSocket;
  if (bind(fd, reinterpret_cast<sockaddr*>(&ss), len) != 0) {
    CloseSocket(fd);
    return kNoSocket;
  }
  return fd;
}

// Returns host byte order. Any family other than AF_INET is read as IPv6.
uint16_t PortOf(const sockaddr_storage& ss) {
  return ss.ss_family == AF_INET ? ntohs(reinterpret_cast<const sockaddr_in*>(&ss)->sin_port)
                                 : ntohs(reinterpret_cast<const sockaddr_in6*>(&ss)->sin6_port);
}

}  // namespace

// Lets the system pick an IPv4 port, then tries the same number on ::1, up to 50 times. Returns 0
// when no attempt worked, for example without IPv6 loopback. Nothing is reserved: both sockets are
// closed before the port is returned.
uint16_t FreeUdpPort() {
  for (int attempt = 0; attempt < 50; ++attempt) {
    const SocketHandle fd4 = BoundSocket("127.0.0.1", 0);
    if (fd4 == kNoSocket) continue;
    sockaddr_storage ss{};
    socklen_t len = sizeof ss;
    getsockname(fd4, reinterpret_cast<sockaddr*>(&ss), &len);
    const uint16_t port = PortOf(ss);
    const SocketHandle fd6 = BoundSocket("::1", port);
    // Closed before the outcome is looked at, so a failed attempt does not keep its socket through
    // the retries.
    CloseSocket(fd4);
    if (fd6 != kNoSocket) {
      CloseSocket(fd6);
      return port;
    }
  }
  return 0;
}

// Lines without the expected pieces are skipped, and the log order is kept.
std::vector<std::string> LoggedQueries(const std::string& log) {
  std::vector<std::string> queries;
  std::istringstream lines(log);
  std::string line;
  while (std::getline(lines, line)) {
    // "... query[AAAA] foo.test from 127.0.0.1"
    const auto open = line.find("query[");
    if (open == std::string::npos) continue;
    const auto close_bracket = line.find(']', open);
    if (close_bracket == std::string::npos) continue;
    const auto from = line.find(" from ", close_bracket);
    if (from == std::string::npos) continue;
    // In "query[AAAA] foo.test from" the bracket closes at 10 and " from " starts at 20, so the
    // name is 8 characters from 12. The 2 steps over the bracket and the space.
    const std::string name = line.substr(close_bracket + 2, from - close_bracket - 2);
    // The length test comes first because `size() - 8` would wrap around for a shorter name.
    if (name.size() >= 8 && name.compare(name.size() - 8, 8, ".invalid") == 0) continue;
    queries.push_back(line.substr(open + 6, close_bracket - open - 6) + " " + name);
  }
  return queries;
}

ManualDnsServer::~ManualDnsServer() {
  if (fd_ != kNoSocket) CloseSocket(fd_);
}

bool ManualDnsServer::Bind(const std::string& address, uint16_t port) {
  fd_ = BoundSocket(address, port);
  return fd_ != kNoSocket;
}

// On a time-out or a receive error the query and the remembered sender stay as they were. An empty
// datagram counts as received.
bool ManualDnsServer::ReceiveQuery(std::vector<uint8_t>* query, int wait_ms) {
  if (!support::WaitReadable(fd_, std::chrono::milliseconds(wait_ms))) return false;
  char buf[1024];
  sockaddr_storage from{};
  socklen_t len = sizeof from;
  const auto n = recvfrom(fd_, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &len);
  if (n < 0) return false;
  query->assign(buf, buf + n);
  // Kept as raw bytes with their length, so Reply works for either address family.
  client_addr_.assign(reinterpret_cast<uint8_t*>(&from), reinterpret_cast<uint8_t*>(&from) + len);
  client_port_ = PortOf(from);
  return true;
}

// False before the first query. The sender is not forgotten afterwards, so a test can send several
// datagrams for one query, such as a forged one and then the real one.
bool ManualDnsServer::Reply(const std::vector<uint8_t>& answer) {
  if (client_addr_.empty()) return false;
  const int size = static_cast<int>(answer.size());
  return sendto(fd_, reinterpret_cast<const char*>(answer.data()), size, 0,
                reinterpret_cast<const sockaddr*>(client_addr_.data()),
                static_cast<socklen_t>(client_addr_.size())) == size;
}

// The destination is IPv4, so `from_address` has to be IPv4 too. The source port is whatever the
// system picks.
bool SendFrom(const std::string& from_address, uint16_t to_port,
              const std::vector<uint8_t>& datagram) {
  const SocketHandle fd = BoundSocket(from_address, 0);
  if (fd == kNoSocket) return false;
  sockaddr_storage ss;
  socklen_t len;
  ToSockaddr("127.0.0.1", to_port, &ss, &len);
  const int size = static_cast<int>(datagram.size());
  const bool ok = sendto(fd, reinterpret_cast<const char*>(datagram.data()), size, 0,
                         reinterpret_cast<sockaddr*>(&ss), len) == size;
  CloseSocket(fd);
  return ok;
}

}  // namespace corvane::vantor::dns_test
