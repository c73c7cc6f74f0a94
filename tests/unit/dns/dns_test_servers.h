// Name servers on loopback for the DNS tests: a real dnsmasq, and a bare UDP
// socket that plays a server by hand (silent, late or spoofed answers).
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

namespace corvane::vantor::dns_test {

// A UDP port that is free on 127.0.0.1 and on ::1 at the time of the call.
uint16_t FreeUdpPort();

class DnsmasqServer {
 public:
  struct Options {
    std::vector<std::string> listen_addresses{"127.0.0.1"};
    std::vector<std::string> host_records;  // "name,address[,address]"
    std::vector<std::string> cnames;        // "alias,target"
  };

  DnsmasqServer() = default;
  DnsmasqServer(const DnsmasqServer&) = delete;
  DnsmasqServer& operator=(const DnsmasqServer&) = delete;
  ~DnsmasqServer();

  // Starts dnsmasq on `port` and waits until every listen address answers.
  bool Start(const Options& options, uint16_t port);
  void Stop();

  uint16_t port() const { return port_; }

  // The questions dnsmasq logged so far, as "TYPE name" ("A foo.test",
  // "AAAA foo.test"), waiting up to `wait_ms` for at least `at_least` of them.
  std::vector<std::string> Queries(size_t at_least = 0, int wait_ms = 2000) const;

 private:
  pid_t pid_ = -1;
  uint16_t port_ = 0;
  std::string dir_;
  std::string log_path_;
};

// A UDP socket bound on loopback that the test drives by hand.
class ManualDnsServer {
 public:
  ManualDnsServer() = default;
  ManualDnsServer(const ManualDnsServer&) = delete;
  ManualDnsServer& operator=(const ManualDnsServer&) = delete;
  ~ManualDnsServer();

  bool Bind(const std::string& address, uint16_t port);
  // Waits up to `wait_ms` for one datagram; remembers who sent it.
  bool ReceiveQuery(std::vector<uint8_t>* query, int wait_ms);
  // Sends `answer` to the sender of the last query.
  bool Reply(const std::vector<uint8_t>& answer);
  // The sender's port of the last query.
  uint16_t client_port() const { return client_port_; }

 private:
  int fd_ = -1;
  bool v6_ = false;
  uint16_t client_port_ = 0;
  std::vector<uint8_t> client_addr_;
};

// Sends `datagram` from a socket bound on `from_address` to the client port
// on 127.0.0.1.
bool SendFrom(const std::string& from_address, uint16_t to_port,
              const std::vector<uint8_t>& datagram);

// Writes a resolver configuration file into a fresh temporary folder and
// answers its path.
std::string WriteResolvConf(const std::string& content);

}  // namespace corvane::vantor::dns_test
