#include "dns_test_servers.h"

#ifndef _WIN32
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include <cstring>
#include <sstream>

namespace corvane::vantor::dns_test {

#ifdef _WIN32

// Windows: the tests that use these talk to dnsmasq, which runs on the Linux
// side (fixtures/start_result.h); they skip before anything here is reached.
uint16_t FreeUdpPort() { return 0; }

#else

namespace {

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

int BoundSocket(const std::string& address, uint16_t port) {
  sockaddr_storage ss;
  socklen_t len;
  if (!ToSockaddr(address, port, &ss, &len)) return -1;
  int fd = socket(ss.ss_family, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  if (bind(fd, reinterpret_cast<sockaddr*>(&ss), len) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

uint16_t PortOf(const sockaddr_storage& ss) {
  return ss.ss_family == AF_INET ? ntohs(reinterpret_cast<const sockaddr_in*>(&ss)->sin_port)
                                 : ntohs(reinterpret_cast<const sockaddr_in6*>(&ss)->sin6_port);
}

}  // namespace

uint16_t FreeUdpPort() {
  for (int attempt = 0; attempt < 50; ++attempt) {
    int fd4 = BoundSocket("127.0.0.1", 0);
    if (fd4 < 0) continue;
    sockaddr_storage ss{};
    socklen_t len = sizeof ss;
    getsockname(fd4, reinterpret_cast<sockaddr*>(&ss), &len);
    const uint16_t port = PortOf(ss);
    int fd6 = BoundSocket("::1", port);
    close(fd4);
    if (fd6 >= 0) {
      close(fd6);
      return port;
    }
  }
  return 0;
}

#endif  // _WIN32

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
    const std::string name = line.substr(close_bracket + 2, from - close_bracket - 2);
    if (name.size() >= 8 && name.compare(name.size() - 8, 8, ".invalid") == 0) continue;
    queries.push_back(line.substr(open + 6, close_bracket - open - 6) + " " + name);
  }
  return queries;
}

#ifdef _WIN32

ManualDnsServer::~ManualDnsServer() = default;
bool ManualDnsServer::Bind(const std::string&, uint16_t) { return false; }
bool ManualDnsServer::ReceiveQuery(std::vector<uint8_t>*, int) { return false; }
bool ManualDnsServer::Reply(const std::vector<uint8_t>&) { return false; }
bool SendFrom(const std::string&, uint16_t, const std::vector<uint8_t>&) { return false; }

#else

ManualDnsServer::~ManualDnsServer() {
  if (fd_ >= 0) close(fd_);
}

bool ManualDnsServer::Bind(const std::string& address, uint16_t port) {
  fd_ = BoundSocket(address, port);
  return fd_ >= 0;
}

bool ManualDnsServer::ReceiveQuery(std::vector<uint8_t>* query, int wait_ms) {
  pollfd p{fd_, POLLIN, 0};
  if (poll(&p, 1, wait_ms) != 1) return false;
  uint8_t buf[1024];
  sockaddr_storage from{};
  socklen_t len = sizeof from;
  const ssize_t n = recvfrom(fd_, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &len);
  if (n < 0) return false;
  query->assign(buf, buf + n);
  client_addr_.assign(reinterpret_cast<uint8_t*>(&from), reinterpret_cast<uint8_t*>(&from) + len);
  client_port_ = PortOf(from);
  return true;
}

bool ManualDnsServer::Reply(const std::vector<uint8_t>& answer) {
  if (client_addr_.empty()) return false;
  return sendto(fd_, answer.data(), answer.size(), 0,
                reinterpret_cast<const sockaddr*>(client_addr_.data()),
                static_cast<socklen_t>(client_addr_.size())) == static_cast<ssize_t>(answer.size());
}

bool SendFrom(const std::string& from_address, uint16_t to_port,
              const std::vector<uint8_t>& datagram) {
  int fd = BoundSocket(from_address, 0);
  if (fd < 0) return false;
  sockaddr_storage ss;
  socklen_t len;
  ToSockaddr("127.0.0.1", to_port, &ss, &len);
  const bool ok = sendto(fd, datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr*>(&ss),
                         len) == static_cast<ssize_t>(datagram.size());
  close(fd);
  return ok;
}

#endif  // _WIN32

}  // namespace corvane::vantor::dns_test
