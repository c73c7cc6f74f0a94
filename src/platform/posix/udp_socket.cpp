#include "platform/udp_socket.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

namespace corvane::vantor {

namespace {

int Fd(uintptr_t socket) { return static_cast<int>(socket); }

}  // namespace

std::error_code SocketLibraryResult() noexcept { return {}; }

UdpSocket::~UdpSocket() { Close(); }

bool UdpSocket::Open(IpFamily family) {
  Close();
  const int fd = ::socket(family == IpFamily::kIPv4 ? AF_INET : AF_INET6, SOCK_DGRAM | SOCK_CLOEXEC,
                          IPPROTO_UDP);
  if (fd < 0) return false;
  socket_ = static_cast<uintptr_t>(fd);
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
    rc = ::connect(Fd(socket_), reinterpret_cast<const sockaddr*>(&sa), sizeof sa);
  } else {
    sockaddr_in6 sa{};
    sa.sin6_family = AF_INET6;
    sa.sin6_port = htons(port);
    sa.sin6_scope_id = peer.scope_id;
    std::memcpy(&sa.sin6_addr, peer.bytes.data(), 16);
    rc = ::connect(Fd(socket_), reinterpret_cast<const sockaddr*>(&sa), sizeof sa);
  }
  return rc == 0;
}

bool UdpSocket::Send(const uint8_t* data, size_t length) {
  if (!IsOpen()) return false;
  ssize_t sent;
  do {
    sent = ::send(Fd(socket_), data, length, MSG_NOSIGNAL);
  } while (sent < 0 && errno == EINTR);
  return sent >= 0 && static_cast<size_t>(sent) == length;
}

ReceiveStatus UdpSocket::Receive(uint8_t* buffer, size_t capacity, uint32_t timeout_ms,
                                 const std::function<bool()>& should_stop, size_t* received,
                                 uint32_t slice_ms) {
  if (!IsOpen() || !buffer || !received) return ReceiveStatus::kFailed;
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  slice_ms = std::max<uint32_t>(slice_ms, 1);
  for (;;) {
    if (should_stop && should_stop()) return ReceiveStatus::kStopped;
    const auto now = Clock::now();
    if (now >= deadline) return ReceiveStatus::kTimedOut;
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count();
    pollfd pfd{Fd(socket_), POLLIN, 0};
    const int ready = ::poll(&pfd, 1, static_cast<int>(std::min<int64_t>(left, slice_ms)));
    if (ready < 0) {
      if (errno == EINTR) continue;
      return ReceiveStatus::kFailed;
    }
    if (ready == 0) continue;
    const ssize_t n = ::recv(Fd(socket_), buffer, capacity, 0);
    if (n >= 0) {
      *received = static_cast<size_t>(n);
      return ReceiveStatus::kReceived;
    }
    if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
    return ReceiveStatus::kFailed;
  }
}

void UdpSocket::Close() {
  if (IsOpen()) {
    ::close(Fd(socket_));
    socket_ = kNoSocket;
  }
}

}  // namespace corvane::vantor
