#include "dns/name_resolver.h"

#include <atomic>
#include <random>

#include <openssl/rand.h>

#include "platform/resolv_conf.h"
#include "platform/udp_socket.h"

namespace corvane::vantor {

namespace {

constexpr uint16_t kDnsPort = 53;

// Process-wide: the name resolver client is set up once for the process
// (OzInitNameResolver), and its port setting with it.
std::atomic<std::shared_ptr<NameResolverState>>& InstalledState() {
  static std::atomic<std::shared_ptr<NameResolverState>> state;
  return state;
}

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
  auto state = std::make_shared<NameResolverState>();
  std::shared_ptr<NameResolverState> expected;
  if (!InstalledState().compare_exchange_strong(expected, state)) {
    if (busy) *busy = true;
    return false;
  }
  state->socket_library_result = SocketLibraryResult();  // Winsock 2.2; 0 on Linux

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
    std::shared_ptr<NameResolverState> mine = state;
    InstalledState().compare_exchange_strong(mine, nullptr);
  }
  return ok;
}

void OzDeInitNameResolver() { InstalledState().exchange(nullptr); }

void OzFreeAddressInfo(std::unique_ptr<AddressInfoNode> node) { node.reset(); }

ExchangeResult SendAndReceive(const IpAddress& server, uint8_t* message, size_t length,
                              size_t* received_length, const DnsStopCheck& should_stop) {
  UdpSocket socket;
  if (!socket.Open(server.family)) return ExchangeResult::kFailed;
  if (!socket.Connect(server, NameServerPort())) return ExchangeResult::kFailed;
  if (!socket.Send(message, length)) return ExchangeResult::kFailed;
  switch (socket.Receive(message, kDnsMessageSize, kDnsReceiveTimeoutMs, should_stop,
                         received_length, kDnsReceiveSliceMs)) {
    case ReceiveStatus::kReceived:
      return ExchangeResult::kAnswered;
    case ReceiveStatus::kStopped:
      return ExchangeResult::kStopped;
    default:
      return ExchangeResult::kFailed;
  }
}

std::unique_ptr<AddressInfoNode> OzGetAddressInfo(const std::string& name, int32_t family,
                                                  uint16_t port, const DnsStopCheck& should_stop,
                                                  bool* stopped) {
  if (stopped) *stopped = false;
  const std::shared_ptr<NameResolverState> state = InstalledState().load();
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
  if (!first || state->socket_library_result != 0) return nullptr;

  uint8_t message[kDnsMessageSize];
  const uint16_t identifier = NextQueryIdentifier();
  const size_t length =
      BuildQuery(name, family == 1 ? kDnsTypeA : kDnsTypeAAAA, identifier, message, sizeof message);
  if (length == 0) return nullptr;

  size_t received = 0;
  ExchangeResult result = SendAndReceive(*first, message, length, &received, should_stop);
  if (result == ExchangeResult::kFailed && second) {
    result = SendAndReceive(*second, message, length, &received, should_stop);
  }
  if (result == ExchangeResult::kStopped) {
    if (stopped) *stopped = true;
    return nullptr;
  }
  if (result != ExchangeResult::kAnswered) return nullptr;
  return ParseResponse(message, received, identifier, port);
}

}  // namespace corvane::vantor
