// One UDP exchange with one peer: open, connect, send a datagram, wait for
// the answer in short slices so that the caller can give up early. An error
// the peer's host reports (ICMP port unreachable: ECONNREFUSED on Linux,
// WSAECONNRESET on Windows) ends the wait as a failure on both.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <system_error>

#include "platform/ip_address.h"

namespace corvane::vantor {

enum class ReceiveStatus { kReceived, kTimedOut, kStopped, kFailed };

class UdpSocket {
 public:
  UdpSocket() = default;
  UdpSocket(const UdpSocket&) = delete;
  UdpSocket& operator=(const UdpSocket&) = delete;
  ~UdpSocket();

  bool Open(IpFamily family);
  // Connects to the peer, so that only its datagrams are received.
  bool Connect(const IpAddress& peer, uint16_t port);
  // True when the whole datagram was sent.
  bool Send(const uint8_t* data, size_t length);
  // Waits up to `timeout_ms` for one datagram of at most `capacity` bytes
  // (a longer one is cut). The wait runs in slices of `slice_ms`; before each
  // slice `should_stop` (when set) is asked whether to give up. An error
  // reported by the peer's host (port unreachable) ends the wait at once.
  ReceiveStatus Receive(uint8_t* buffer, size_t capacity, uint32_t timeout_ms,
                        const std::function<bool()>& should_stop, size_t* received,
                        uint32_t slice_ms = 100);
  void Close();
  bool IsOpen() const noexcept { return socket_ != kNoSocket; }

 private:
  // The platform's socket: a descriptor on Linux, a SOCKET on Windows (whose
  // INVALID_SOCKET is this same value).
  static constexpr uintptr_t kNoSocket = ~uintptr_t{0};
  uintptr_t socket_ = kNoSocket;
};

// The result of starting the platform's socket library (Winsock 2.2 on
// Windows, started once, on the first call or the first socket; it is never
// shut down, the process's end does that): no error when sockets can be
// used, else WSAStartup's error. Never an error on Linux.
std::error_code SocketLibraryResult() noexcept;

}  // namespace corvane::vantor
