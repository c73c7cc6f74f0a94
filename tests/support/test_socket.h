// The few socket calls the test fixtures make, on both platforms: Berkeley
// sockets on Linux, Winsock on Windows (which Wine maps onto the machine's
// own sockets, so a Windows test program and a Linux server share the
// loopback).
#pragma once

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>
#endif

#include <chrono>

namespace corvane::vantor::support {

#ifdef _WIN32
using SocketHandle = SOCKET;
inline constexpr SocketHandle kNoSocket = INVALID_SOCKET;
inline constexpr int kNoSignalOnSend = 0;
#else
using SocketHandle = int;
inline constexpr SocketHandle kNoSocket = -1;
inline constexpr int kNoSignalOnSend = MSG_NOSIGNAL;
#endif

// A socket of `type` (SOCK_STREAM, SOCK_DGRAM) for `family`, not inherited
// by child processes; kNoSocket when it cannot be made.
inline SocketHandle OpenSocket(int family, int type) {
#ifdef _WIN32
  static const bool started = [] {
    WSADATA data;
    return ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  if (!started) return kNoSocket;
  return ::WSASocketW(family, type, 0, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
#else
  return ::socket(family, type | SOCK_CLOEXEC, 0);
#endif
}

inline void CloseSocket(SocketHandle s) {
#ifdef _WIN32
  ::closesocket(s);
#else
  ::close(s);
#endif
}

// Receive and send time-outs of `s`.
inline void SetSocketTimeouts(SocketHandle s, std::chrono::milliseconds timeout) {
#ifdef _WIN32
  const DWORD ms = static_cast<DWORD>(timeout.count());
  ::setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&ms), sizeof ms);
  ::setsockopt(s, SOL_SOCKET, SO_SNDTIMEO, reinterpret_cast<const char*>(&ms), sizeof ms);
#else
  timeval tv{};
  tv.tv_sec = static_cast<time_t>(timeout.count() / 1000);
  tv.tv_usec = static_cast<suseconds_t>((timeout.count() % 1000) * 1000);
  ::setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
  ::setsockopt(s, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof(tv));
#endif
}

// Waits up to `timeout` for `s` to have something to read (a datagram, a
// connection's bytes or its end). Time-outs set on the socket are not enough
// for a wait that must end: Wine does not honour SO_RCVTIMEO on a blocking
// receive.
inline bool WaitReadable(SocketHandle s, std::chrono::milliseconds timeout) {
  const int ms = static_cast<int>(timeout.count());
#ifdef _WIN32
  WSAPOLLFD p{};
  p.fd = s;
  p.events = POLLRDNORM;
  return ::WSAPoll(&p, 1, ms) == 1;
#else
  pollfd p{s, POLLIN, 0};
  return ::poll(&p, 1, ms) == 1;
#endif
}

// True when the last call on a socket failed only because a signal came.
inline bool Interrupted() {
#ifdef _WIN32
  return ::WSAGetLastError() == WSAEINTR;
#else
  return errno == EINTR;
#endif
}

}  // namespace corvane::vantor::support
