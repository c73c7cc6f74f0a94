#include "platform/inherited_handles.h"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/socket.h>
#include <unistd.h>
#endif

#include "support/posix_only.h"

namespace corvane::vantor {
namespace {

// The pair a call makes is found by the byte its wake-up moves, and only it
// is marked: sockets another part of the process made meanwhile (a pair of
// its own, quiet or with data in flight) keep their flags.
TEST(InheritedHandlesTest, OnlyTheWakeupPairIsMarked) {
  VT_POSIX_ONLY("libcurl's wake-up pair is a Unix socket pair there");
#ifndef _WIN32
  int pair[2] = {-1, -1};
  int quiet[2] = {-1, -1};
  int busy[2] = {-1, -1};
  const int marked = MarkWakeupPairNotInherited(
      [&] {
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, quiet), 0);
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, busy), 0);
        ASSERT_EQ(::write(busy[1], "xy", 2), 2);
      },
      [&] { ASSERT_EQ(::write(pair[1], "w", 1), 1); },
      [&] {
        char byte = 0;
        ASSERT_EQ(::read(pair[0], &byte, 1), 1);
      });
  EXPECT_EQ(marked, 2);
  EXPECT_TRUE(IsNotInherited(static_cast<uint64_t>(pair[0])));
  EXPECT_TRUE(IsNotInherited(static_cast<uint64_t>(pair[1])));
  for (int fd : {quiet[0], quiet[1], busy[0], busy[1]}) {
    EXPECT_FALSE(IsNotInherited(static_cast<uint64_t>(fd))) << fd;
  }
  for (int fd : {pair[0], pair[1], quiet[0], quiet[1], busy[0], busy[1]}) ::close(fd);

  // Sockets opened here are marked from the start.
  const uint64_t socket = OpenSocketNotInherited(AF_INET, SOCK_STREAM, 0);
  ASSERT_NE(socket, kNoSocket);
  EXPECT_TRUE(IsNotInherited(socket));
  ::close(static_cast<int>(socket));
#endif
}

}  // namespace
}  // namespace corvane::vantor
