#include "platform/inherited_handles.h"

// winsock2.h before windows.h.
#include <winsock2.h>
#include <ws2tcpip.h>

#include <windows.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/udp_socket.h"

// How the library keeps its handles out of child processes on Windows: a
// handle is passed to a child only when it is marked inheritable and the
// host's CreateProcess asks for inheritance. The library never marks one:
// files, folders, events and sections are created or opened without
// SECURITY_ATTRIBUTES, or with bInheritHandle FALSE (the creation security
// descriptors in win_file.cpp), and sockets are opened with
// WSA_FLAG_NO_HANDLE_INHERIT. Winsock's plain socket() makes inheritable
// sockets, so those libcurl opens for its own use are marked here.
namespace corvane::vantor {
namespace {

// Handle values are multiples of four, handed out from the lowest free one;
// past this many invalid values in a row there are no more.
constexpr uintptr_t kHandleStep = 4;
constexpr uintptr_t kGapThatEnds = 4096;

bool IsStreamSocket(SOCKET s) {
  int type = 0;
  int size = sizeof type;
  return ::getsockopt(s, SOL_SOCKET, SO_TYPE, reinterpret_cast<char*>(&type), &size) == 0 &&
         type == SOCK_STREAM;
}

// The inheritable stream sockets of this process now, in ascending order.
std::vector<SOCKET> InheritableStreamSockets() {
  std::vector<SOCKET> sockets;
  DWORD count = 0;
  ::GetProcessHandleCount(::GetCurrentProcess(), &count);
  DWORD seen = 0;
  uintptr_t gap = 0;
  for (uintptr_t value = kHandleStep; gap < kGapThatEnds && (count == 0 || seen < count);
       value += kHandleStep) {
    const HANDLE handle = reinterpret_cast<HANDLE>(value);
    DWORD flags = 0;
    if (!::GetHandleInformation(handle, &flags)) {
      gap += kHandleStep;
      continue;
    }
    gap = 0;
    ++seen;
    const SOCKET s = static_cast<SOCKET>(value);
    if ((flags & HANDLE_FLAG_INHERIT) != 0 && IsStreamSocket(s)) sockets.push_back(s);
  }
  return sockets;
}

// Bytes waiting to be read at `s`, or -1.
long Waiting(SOCKET s) {
  u_long n = 0;
  return ::ioctlsocket(s, FIONREAD, &n) == 0 ? static_cast<long>(n) : -1;
}

// The two ends of one connection: one's own address is the other's peer.
bool AreEnds(SOCKET reader, SOCKET writer) {
  sockaddr_storage peer{};
  sockaddr_storage own{};
  int peer_size = sizeof peer;
  int own_size = sizeof own;
  return ::getpeername(reader, reinterpret_cast<sockaddr*>(&peer), &peer_size) == 0 &&
         ::getsockname(writer, reinterpret_cast<sockaddr*>(&own), &own_size) == 0 &&
         peer_size == own_size && std::memcmp(&peer, &own, static_cast<size_t>(own_size)) == 0;
}

}  // namespace

uint64_t OpenSocketNotInherited(int family, int type, int protocol) {
  if (SocketLibraryResult()) return kNoSocket;
  // Overlapped, as socket() makes them, so libcurl can use it as it would
  // its own.
  const SOCKET s = ::WSASocketW(family, type, protocol, nullptr, 0,
                                WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
  return s == INVALID_SOCKET ? kNoSocket : static_cast<uint64_t>(s);
}

// libcurl on Windows makes its wake-up pair from a TCP connection over the
// loopback interface: a byte one end sends is at once waiting at the other,
// and nothing stays queued at the sender, so the reader is told by the byte
// waiting and the writer by being the reader's peer.
int MarkWakeupPairNotInherited(const std::function<void()>& create,
                               const std::function<void()>& wake,
                               const std::function<void()>& drain) {
  if (SocketLibraryResult()) {
    create();
    return 0;
  }
  const std::vector<SOCKET> before = InheritableStreamSockets();
  create();
  std::vector<SOCKET> quiet;
  for (SOCKET s : InheritableStreamSockets()) {
    if (!std::binary_search(before.begin(), before.end(), s) && Waiting(s) == 0) {
      quiet.push_back(s);
    }
  }
  if (quiet.size() < 2) return 0;
  wake();
  SOCKET reader = INVALID_SOCKET;
  for (SOCKET s : quiet) {
    if (Waiting(s) == 1) {
      reader = s;
      break;
    }
  }
  SOCKET writer = INVALID_SOCKET;
  for (SOCKET s : quiet) {
    if (reader != INVALID_SOCKET && s != reader && Waiting(s) == 0 && AreEnds(reader, s)) {
      writer = s;
      break;
    }
  }
  drain();
  if (reader == INVALID_SOCKET || writer == INVALID_SOCKET || Waiting(reader) != 0) return 0;
  int marked = 0;
  for (SOCKET s : {reader, writer}) {
    if (::SetHandleInformation(reinterpret_cast<HANDLE>(s), HANDLE_FLAG_INHERIT, 0)) ++marked;
  }
  return marked;
}

bool IsNotInherited(uint64_t descriptor) {
  DWORD flags = 0;
  return ::GetHandleInformation(reinterpret_cast<HANDLE>(static_cast<uintptr_t>(descriptor)),
                                &flags) &&
         (flags & HANDLE_FLAG_INHERIT) == 0;
}

}  // namespace corvane::vantor
