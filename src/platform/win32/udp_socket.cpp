#include "platform/udp_socket.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <algorithm>
#include <chrono>
#include <cstring>

#include "platform/win32/win_file.h"

namespace corvane::vantor {

namespace {

SOCKET Handle(uintptr_t socket) { return static_cast<SOCKET>(socket); }

// Started on first use (never from DllMain), never cleaned up: WSACleanup
// while another part of the host still uses Winsock would pull sockets from
// under it, and the process's end releases everything anyway.
int StartWinsock() noexcept {
  static const int result = [] {
    WSADATA data{};
    return WSAStartup(MAKEWORD(2, 2), &data);
  }();
  return result;
}

}  // namespace

std::error_code SocketLibraryResult() noexcept {
  const int result = StartWinsock();
  return result == 0 ? std::error_code() : win32::WindowsError(static_cast<DWORD>(result));
}

UdpSocket::~UdpSocket() { Close(); }

bool UdpSocket::Open(IpFamily family) {
  Close();
  if (StartWinsock() != 0) return false;
  // Not inheritable, so a child process the host starts gets no copy.
  const SOCKET s = WSASocketW(family == IpFamily::kIPv4 ? AF_INET : AF_INET6, SOCK_DGRAM,
                              IPPROTO_UDP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
  if (s == INVALID_SOCKET) return false;
  // Non-blocking: a receive after the wait said "readable" never blocks.
  u_long non_blocking = 1;
  if (ioctlsocket(s, FIONBIO, &non_blocking) != 0) {
    closesocket(s);
    return false;
  }
  socket_ = static_cast<uintptr_t>(s);
  return true;
}

bool UdpSocket::Connect(const IpAddress& peer, uint16_t port) {
  if (!IsOpen()) return false;
  int rc;
  if (peer.family == IpFamily::kIPv4) {
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    std::memcpy(&sa.sin_addr, peer.bytes.data(), 4);
    rc = connect(Handle(socket_), reinterpret_cast<const sockaddr*>(&sa), sizeof sa);
  } else {
    sockaddr_in6 sa{};
    sa.sin6_family = AF_INET6;
    sa.sin6_port = htons(port);
    sa.sin6_scope_id = peer.scope_id;
    std::memcpy(&sa.sin6_addr, peer.bytes.data(), 16);
    rc = connect(Handle(socket_), reinterpret_cast<const sockaddr*>(&sa), sizeof sa);
  }
  return rc == 0;
}

bool UdpSocket::Send(const uint8_t* data, size_t length) {
  if (!IsOpen() || length > 0x7FFFFFFF) return false;
  const int sent =
      send(Handle(socket_), reinterpret_cast<const char*>(data), static_cast<int>(length), 0);
  return sent >= 0 && static_cast<size_t>(sent) == length;
}

ReceiveStatus UdpSocket::Receive(uint8_t* buffer, size_t capacity, uint32_t timeout_ms,
                                 const std::function<bool()>& should_stop, size_t* received,
                                 uint32_t slice_ms) {
  if (!IsOpen() || !buffer || !received) return ReceiveStatus::kFailed;
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  slice_ms = std::max<uint32_t>(slice_ms, 1);
  const int room = static_cast<int>(std::min<size_t>(capacity, 0x7FFFFFFF));
  for (;;) {
    if (should_stop && should_stop()) return ReceiveStatus::kStopped;
    const auto now = Clock::now();
    if (now >= deadline) return ReceiveStatus::kTimedOut;
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count();
    const int64_t wait_ms = std::min<int64_t>(left, slice_ms);
    fd_set readable;
    FD_ZERO(&readable);
    FD_SET(Handle(socket_), &readable);
    timeval slice{static_cast<long>(wait_ms / 1000), static_cast<long>(wait_ms % 1000 * 1000)};
    fd_set failed;
    FD_ZERO(&failed);
    FD_SET(Handle(socket_), &failed);
    const int ready = select(0, &readable, nullptr, &failed, &slice);
    if (ready == SOCKET_ERROR) return ReceiveStatus::kFailed;
    if (ready == 0) {
      // An error the peer's host reported may wait on the socket without
      // making it readable (Wine): asked for directly.
      int pending = 0;
      int length = sizeof pending;
      if (getsockopt(Handle(socket_), SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&pending),
                     &length) == 0 &&
          pending != 0) {
        return ReceiveStatus::kFailed;
      }
      continue;
    }
    if (FD_ISSET(Handle(socket_), &failed)) return ReceiveStatus::kFailed;
    const int n = recv(Handle(socket_), reinterpret_cast<char*>(buffer), room, 0);
    if (n >= 0) {
      *received = static_cast<size_t>(n);
      return ReceiveStatus::kReceived;
    }
    switch (WSAGetLastError()) {
      case WSAEMSGSIZE:  // a longer datagram: cut, as on Linux
        *received = static_cast<size_t>(room);
        return ReceiveStatus::kReceived;
      case WSAEWOULDBLOCK:
      case WSAEINTR:
        continue;
      default:  // WSAECONNRESET: the peer's host said its port is closed
        return ReceiveStatus::kFailed;
    }
  }
}

void UdpSocket::Close() {
  if (IsOpen()) {
    closesocket(Handle(socket_));
    socket_ = kNoSocket;
  }
}

}  // namespace corvane::vantor
