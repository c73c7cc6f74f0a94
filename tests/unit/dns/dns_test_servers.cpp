#include "dns_test_servers.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

extern char** environ;

namespace corvane::vantor::dns_test {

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

uint16_t BoundPort(int fd) {
  sockaddr_storage ss{};
  socklen_t len = sizeof ss;
  if (getsockname(fd, reinterpret_cast<sockaddr*>(&ss), &len) != 0) return 0;
  if (ss.ss_family == AF_INET) return ntohs(reinterpret_cast<sockaddr_in*>(&ss)->sin_port);
  return ntohs(reinterpret_cast<sockaddr_in6*>(&ss)->sin6_port);
}

// A query for "ready.test" type A, enough to see that dnsmasq answers.
std::vector<uint8_t> ProbeQuery() {
  std::vector<uint8_t> q = {0x42, 0x42, 0x01, 0x00, 0, 1, 0, 0, 0, 0, 0, 0};
  for (const char* part : {"ready", "test"}) {
    q.push_back(static_cast<uint8_t>(std::strlen(part)));
    q.insert(q.end(), part, part + std::strlen(part));
  }
  q.insert(q.end(), {0, 0, 1, 0, 1});
  return q;
}

bool Answers(const std::string& address, uint16_t port) {
  sockaddr_storage ss;
  socklen_t len;
  if (!ToSockaddr(address, port, &ss, &len)) return false;
  int fd = socket(ss.ss_family, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  bool ok = false;
  if (connect(fd, reinterpret_cast<sockaddr*>(&ss), len) == 0) {
    const auto q = ProbeQuery();
    if (send(fd, q.data(), q.size(), 0) == static_cast<ssize_t>(q.size())) {
      pollfd p{fd, POLLIN, 0};
      uint8_t buf[512];
      ok = poll(&p, 1, 200) == 1 && recv(fd, buf, sizeof buf, 0) >= 12 && buf[0] == 0x42;
    }
  }
  close(fd);
  return ok;
}

}  // namespace

uint16_t FreeUdpPort() {
  for (int attempt = 0; attempt < 50; ++attempt) {
    int fd4 = BoundSocket("127.0.0.1", 0);
    if (fd4 < 0) continue;
    const uint16_t port = BoundPort(fd4);
    int fd6 = BoundSocket("::1", port);
    close(fd4);
    if (fd6 >= 0) {
      close(fd6);
      return port;
    }
  }
  return 0;
}

DnsmasqServer::~DnsmasqServer() { Stop(); }

bool DnsmasqServer::Start(const Options& options, uint16_t port) {
  Stop();
  char tmpl[] = "/tmp/vantor_dnsmasq_XXXXXX";
  if (!mkdtemp(tmpl)) return false;
  dir_ = tmpl;
  log_path_ = dir_ + "/queries.log";
  port_ = port;

  std::vector<std::string> args = {"dnsmasq",
                                   "--keep-in-foreground",
                                   "--conf-file=/dev/null",
                                   "--no-resolv",
                                   "--no-hosts",
                                   "--bind-interfaces",
                                   "--local=/test/",
                                   "--host-record=ready.test,192.0.2.1",
                                   "--log-queries",
                                   "--log-facility=" + log_path_,
                                   "--pid-file=" + dir_ + "/dnsmasq.pid",
                                   "--port=" + std::to_string(port)};
  if (geteuid() == 0) args.push_back("--user=root");
  for (const auto& a : options.listen_addresses) args.push_back("--listen-address=" + a);
  for (const auto& h : options.host_records) args.push_back("--host-record=" + h);
  for (const auto& c : options.cnames) args.push_back("--cname=" + c);

  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  const std::string err_path = dir_ + "/stderr.txt";
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0600);
  pid_t pid = -1;
  const int rc = posix_spawnp(&pid, "dnsmasq", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return false;
  pid_ = pid;

  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < deadline) {
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      return false;  // dnsmasq gave up (see stderr.txt)
    }
    bool all = true;
    for (const auto& a : options.listen_addresses) all = all && Answers(a, port);
    if (all) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  Stop();
  return false;
}

void DnsmasqServer::Stop() {
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
  }
  if (!dir_.empty()) {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
    dir_.clear();
  }
}

std::vector<std::string> DnsmasqServer::Queries(size_t at_least, int wait_ms) const {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(wait_ms);
  std::vector<std::string> queries;
  for (;;) {
    queries.clear();
    std::ifstream in(log_path_);
    std::string line;
    while (std::getline(in, line)) {
      // "... query[AAAA] foo.test from 127.0.0.1"
      const auto open = line.find("query[");
      if (open == std::string::npos) continue;
      const auto close_bracket = line.find(']', open);
      const auto from = line.find(" from ", close_bracket);
      if (close_bracket == std::string::npos || from == std::string::npos) continue;
      const std::string type = line.substr(open + 6, close_bracket - open - 6);
      const std::string name = line.substr(close_bracket + 2, from - close_bracket - 2);
      if (name == "ready.test") continue;
      queries.push_back(type + " " + name);
    }
    if (queries.size() >= at_least || std::chrono::steady_clock::now() >= deadline) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return queries;
}

ManualDnsServer::~ManualDnsServer() {
  if (fd_ >= 0) close(fd_);
}

bool ManualDnsServer::Bind(const std::string& address, uint16_t port) {
  fd_ = BoundSocket(address, port);
  v6_ = address.find(':') != std::string::npos;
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
  client_port_ = from.ss_family == AF_INET
                     ? ntohs(reinterpret_cast<sockaddr_in*>(&from)->sin_port)
                     : ntohs(reinterpret_cast<sockaddr_in6*>(&from)->sin6_port);
  return true;
}

bool ManualDnsServer::Reply(const std::vector<uint8_t>& answer) {
  if (client_addr_.empty()) return false;
  return sendto(fd_, answer.data(), answer.size(), 0,
                reinterpret_cast<const sockaddr*>(client_addr_.data()),
                static_cast<socklen_t>(client_addr_.size())) ==
         static_cast<ssize_t>(answer.size());
}

bool SendFrom(const std::string& from_address, uint16_t to_port,
              const std::vector<uint8_t>& datagram) {
  int fd = BoundSocket(from_address, 0);
  if (fd < 0) return false;
  sockaddr_storage ss;
  socklen_t len;
  ToSockaddr("127.0.0.1", to_port, &ss, &len);
  const bool ok = sendto(fd, datagram.data(), datagram.size(), 0,
                         reinterpret_cast<sockaddr*>(&ss), len) ==
                  static_cast<ssize_t>(datagram.size());
  close(fd);
  return ok;
}

std::string WriteResolvConf(const std::string& content) {
  char tmpl[] = "/tmp/vantor_resolv_XXXXXX";
  if (!mkdtemp(tmpl)) return {};
  const std::string path = std::string(tmpl) + "/resolv.conf";
  std::ofstream(path) << content;
  return path;
}

}  // namespace corvane::vantor::dns_test
