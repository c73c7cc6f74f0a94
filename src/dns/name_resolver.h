// The own DNS client: a state with the name servers, set up and torn down
// around every resolution. The state belongs to the thread that installed
// it, so resolutions on different threads run at once, each with its own
// socket and identifier; on one thread a second initialisation fails while
// the first holds the state.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <system_error>

#include "dns/dns_message.h"
#include "platform/ip_address.h"

namespace corvane::vantor {

// Asked while waiting for an answer; true means give up now (the worker that
// resolves is being stopped).
using DnsStopCheck = std::function<bool()>;

inline constexpr uint32_t kDnsReceiveTimeoutMs = 5000;
inline constexpr uint32_t kDnsReceiveSliceMs = 100;

enum : uint32_t {
  kNameServerIPv4 = 1u << 0,
  kNameServerIPv6 = 1u << 1,
};

struct NameResolverState {
  IpAddress ipv4_server;
  IpAddress ipv6_server;
  uint32_t flags = 0;                    // kNameServerIPv4, kNameServerIPv6
  std::error_code socket_library_error;  // queries are sent only without one
};

// Installs the state. With `server_address` that server is used, otherwise
// the machine's name servers are read. False when a state is already
// installed (then `*busy` is set when given) or no server is known.
bool OzInitNameResolver(const IpAddress* server_address, bool* busy = nullptr);

// Queries A records for family 1, AAAA records for any other family, at the
// first server and, when that exchange fails, once at the second. Null when
// no addresses came back. `port` is copied into every node.
std::unique_ptr<AddressInfoNode> OzGetAddressInfo(const std::string& name, int32_t family,
                                                  uint16_t port,
                                                  const DnsStopCheck& should_stop = {},
                                                  bool* stopped = nullptr);

void OzFreeAddressInfo(std::unique_ptr<AddressInfoNode> node);

// Harmless when not initialised.
void OzDeInitNameResolver();

// One exchange with one server: sends the query of `length` bytes and reads
// datagrams into `answer` (kDnsMessageSize bytes) until one answers the query
// (AnswersQuery) or kDnsReceiveTimeoutMs have passed since the query was
// sent. A datagram that does not answer it (junk, another identifier,
// another question, a truncated answer) is dropped and the wait goes on:
// it cannot make the lookup fail. The socket is connected to the server, so
// datagrams from anywhere else are not accepted.
enum class ExchangeResult { kAnswered, kFailed, kStopped };
ExchangeResult SendAndReceive(const IpAddress& server, const uint8_t* query, size_t length,
                              uint8_t* answer, size_t* received_length,
                              const DnsStopCheck& should_stop);

// A query identifier from the cryptographic random generator.
uint16_t NextQueryIdentifier();

// The name servers' port: 53 unless a test points the client at a server of
// its own.
void SetNameServerPort(uint16_t port);
uint16_t NameServerPort();

}  // namespace corvane::vantor
