// Hand-driven name servers for the DNS tests: a bare UDP socket on loopback
// that plays a server (silent, late or forged answers), and the helpers
// around it. Real answers come from the shared dnsmasq fixture.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "support/test_socket.h"

namespace corvane::vantor::dns_test {

// A UDP port that is free on 127.0.0.1 and on ::1 at the time of the call.
uint16_t FreeUdpPort();

// The questions in a dnsmasq query log, as "TYPE name" ("A foo.test"),
// without the fixture's readiness probes.
std::vector<std::string> LoggedQueries(const std::string& log);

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
  support::SocketHandle fd_ = support::kNoSocket;
  uint16_t client_port_ = 0;
  std::vector<uint8_t> client_addr_;
};

// Sends `datagram` from a socket bound on `from_address` to `to_port` on
// 127.0.0.1.
bool SendFrom(const std::string& from_address, uint16_t to_port,
              const std::vector<uint8_t>& datagram);

}  // namespace corvane::vantor::dns_test
