// Windows: the wake-up pair libcurl makes (a loopback TCP connection from
// Winsock's socket(), inheritable) is found by the byte its wake-up moves,
// and only it is marked; the sockets opened for libcurl are never
// inheritable. (The POSIX side has tests of its own.)
#include <gtest/gtest.h>

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>

#include <windows.h>
#endif

#include "platform/inherited_handles.h"

namespace corvane::vantor {
namespace {

#ifdef _WIN32
// A connected loopback TCP pair made as libcurl makes its own: plain
// socket(), so both ends are inheritable.
bool LoopbackPair(SOCKET ends[2]) {
  SOCKET listener = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int size = sizeof address;
  bool ok = listener != INVALID_SOCKET &&
            ::bind(listener, reinterpret_cast<sockaddr*>(&address), size) == 0 &&
            ::listen(listener, 1) == 0 &&
            ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size) == 0;
  ends[1] = ok ? ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP) : INVALID_SOCKET;
  ok = ok && ends[1] != INVALID_SOCKET &&
       ::connect(ends[1], reinterpret_cast<sockaddr*>(&address), size) == 0;
  ends[0] = ok ? ::accept(listener, nullptr, nullptr) : INVALID_SOCKET;
  if (listener != INVALID_SOCKET) ::closesocket(listener);
  return ok && ends[0] != INVALID_SOCKET;
}

bool Inheritable(SOCKET s) { return !IsNotInherited(static_cast<uint64_t>(s)); }

TEST(InheritedHandlesWin32Test, OnlyTheWakeupPairIsMarked) {
  WSADATA data{};
  ASSERT_EQ(::WSAStartup(MAKEWORD(2, 2), &data), 0);
  SOCKET pair[2] = {INVALID_SOCKET, INVALID_SOCKET};
  SOCKET quiet[2] = {INVALID_SOCKET, INVALID_SOCKET};
  SOCKET busy[2] = {INVALID_SOCKET, INVALID_SOCKET};
  const int marked = MarkWakeupPairNotInherited(
      [&] {
        ASSERT_TRUE(LoopbackPair(quiet));
        ASSERT_TRUE(LoopbackPair(pair));
        ASSERT_TRUE(LoopbackPair(busy));
        ASSERT_EQ(::send(busy[1], "xy", 2, 0), 2);  // over loopback, there at once
      },
      [&] { ASSERT_EQ(::send(pair[1], "w", 1, 0), 1); },
      [&] {
        char byte = 0;
        ASSERT_EQ(::recv(pair[0], &byte, 1, 0), 1);
      });
  EXPECT_EQ(marked, 2);
  EXPECT_FALSE(Inheritable(pair[0]));
  EXPECT_FALSE(Inheritable(pair[1]));
  for (SOCKET s : {quiet[0], quiet[1], busy[0], busy[1]}) EXPECT_TRUE(Inheritable(s)) << s;
  for (SOCKET s : {pair[0], pair[1], quiet[0], quiet[1], busy[0], busy[1]}) ::closesocket(s);

  const uint64_t socket = OpenSocketNotInherited(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  ASSERT_NE(socket, kNoSocket);
  EXPECT_TRUE(IsNotInherited(socket));
  ::closesocket(static_cast<SOCKET>(socket));
  ::WSACleanup();
}
#else
TEST(InheritedHandlesWin32Test, OnlyTheWakeupPairIsMarked) {
  GTEST_SKIP() << "Windows only: Winsock's inheritable sockets";
}
#endif

}  // namespace
}  // namespace corvane::vantor
