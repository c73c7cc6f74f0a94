#include "dns/name_resolver.h"

#include <atomic>
#include <chrono>
#include <random>

#include <openssl/rand.h>

#include "platform/resolv_conf.h"
#include "platform/udp_socket.h"

namespace corvane::vantor {

namespace {

constexpr uint16_t kDnsPort = 53;

// One state per thread: each resolution (OzInitNameResolver to
// OzDeInitNameResolver) runs on one thread, so concurrent first lookups on
// different threads each get an answer instead of a refused initialisation.
std::shared_ptr<NameResolverState>& InstalledState() {
  thread_local std::shared_ptr<NameResolverState> state;
  return state;
}

// Kept apart from the state, so a port that was set survives OzDeInitNameResolver and applies to
// later resolutions too.
std::atomic<uint16_t>& PortSetting() {
  static std::atomic<uint16_t> port{kDnsPort};
  return port;
}

}  // namespace

void SetNameServerPort(uint16_t port) { PortSetting().store(port == 0 ? kDnsPort : port); }

uint16_t NameServerPort() { return PortSetting().load(); }

uint16_t NextQueryIdentifier() {
  unsigned char bytes[2];
  if (RAND_bytes(bytes, sizeof bytes) == 1) {
    return static_cast<uint16_t>((bytes[0] << 8) | bytes[1]);
  }
  // The generator is not seeded; the kernel's source still is.
  std::random_device device;
  return static_cast<uint16_t>(device());
}

bool OzInitNameResolver(const IpAddress* server_address, bool* busy) {
  if (busy) *busy = false;
  if (InstalledState()) {
    if (busy) *busy = true;
    return false;
  }
  auto state = std::make_shared<NameResolverState>();
  InstalledState() = state;
  state->socket_library_error = SocketLibraryResult();  // Winsock 2.2; none on Linux

  bool ok = false;
  if (server_address) {
    if (server_address->family == IpFamily::kIPv4) {
      state->ipv4_server = *server_address;
      state->flags |= kNameServerIPv4;
      ok = true;
    } else if (server_address->family == IpFamily::kIPv6) {
      state->ipv6_server = *server_address;
      state->flags |= kNameServerIPv6;
      ok = true;
    }
  } else {
    NameServers servers;
    if (ReadNameServers(&servers)) {
      if (servers.ipv4) {
        state->ipv4_server = *servers.ipv4;
        state->flags |= kNameServerIPv4;
      }
      if (servers.ipv6) {
        state->ipv6_server = *servers.ipv6;
        state->flags |= kNameServerIPv6;
      }
      ok = state->flags != 0;
    }
  }
  if (!ok) {
    // Give the state back so that a later initialisation can succeed.
    InstalledState().reset();
  }
  return ok;
}

void OzDeInitNameResolver() { InstalledState().reset(); }

void OzFreeAddressInfo(std::unique_ptr<AddressInfoNode> node) { node.reset(); }

ExchangeResult SendAndReceive(const IpAddress& server, const uint8_t* query, size_t length,
                              uint8_t* answer, size_t* received_length,
                              const DnsStopCheck& should_stop) {
  UdpSocket socket;
  if (!socket.Open(server.family)) return ExchangeResult::kFailed;
  if (!socket.Connect(server, NameServerPort())) return ExchangeResult::kFailed;
  if (!socket.Send(query, length)) return ExchangeResult::kFailed;
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + std::chrono::milliseconds(kDnsReceiveTimeoutMs);
  for (;;) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return ExchangeResult::kFailed;
    size_t received = 0;
    switch (socket.Receive(answer, kDnsMessageSize, static_cast<uint32_t>(left.count()),
                           should_stop, &received, kDnsReceiveSliceMs)) {
      case ReceiveStatus::kReceived:
        if (AnswersQuery(answer, received, query, length)) {
          *received_length = received;
          return ExchangeResult::kAnswered;
        }
        continue;  // not the answer to this query: keep waiting for it
      case ReceiveStatus::kStopped:
        return ExchangeResult::kStopped;
      default:
        return ExchangeResult::kFailed;
    }
  }
}

std::unique_ptr<AddressInfoNode> OzGetAddressInfo(const std::string& name, int32_t family,
                                                  uint16_t port, const DnsStopCheck& should_stop,
                                                  bool* stopped) {
  if (stopped) *stopped = false;
  const std::shared_ptr<NameResolverState> state = InstalledState();
  if (!state) return nullptr;

  const bool has4 = (state->flags & kNameServerIPv4) != 0;
  const bool has6 = (state->flags & kNameServerIPv6) != 0;
  const IpAddress* first = nullptr;
  const IpAddress* second = nullptr;
  if ((family & 1) != 0) {
    first = has4 ? &state->ipv4_server : (has6 ? &state->ipv6_server : nullptr);
    second = has4 && has6 ? &state->ipv6_server : nullptr;
  } else {
    first = has6 ? &state->ipv6_server : (has4 ? &state->ipv4_server : nullptr);
    second = has4 && has6 ? &state->ipv4_server : nullptr;
  }
  if (!first || state->socket_library_error) return nullptr;

  uint8_t query[kDnsMessageSize];
  uint8_t answer[kDnsMessageSize];
  const uint16_t identifier = NextQueryIdentifier();
  const uint16_t type = family == 1 ? kDnsTypeA : kDnsTypeAAAA;
  const size_t length = BuildQuery(name, type, identifier, query, sizeof query);
  if (length == 0) return nullptr;

  size_t received = 0;
  ExchangeResult result = SendAndReceive(*first, query, length, answer, &received, should_stop);
  if (result == ExchangeResult::kFailed && second) {
    result = SendAndReceive(*second, query, length, answer, &received, should_stop);
  }
  if (result == ExchangeResult::kStopped) {
    if (stopped) *stopped = true;
    return nullptr;
  }
  if (result != ExchangeResult::kAnswered) return nullptr;
  return ParseResponse(answer, received, identifier, port, type);
}

}  // namespace corvane::vantor
