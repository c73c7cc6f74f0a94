// The small platform services: clocks, random bits, the process barrier,
// address text, name-server text and a UDP exchange that the peer's host
// refuses.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "platform/ip_address.h"
#include "platform/pid_cache.h"
#include "platform/process_barrier.h"
#include "platform/random_bits.h"
#include "platform/resolv_conf.h"
#include "platform/udp_socket.h"
#include "platform/wall_clock.h"

namespace corvane::vantor {
namespace {

// Runs the small platform services against the real system: its clock, its random source, a
// loopback socket and a temporary folder. The tests are independent of one another and mostly call
// a service and compare its answer with a known value or a range. Two need care with order. The
// name-server test changes a path setting that outlives the call, so it puts it back before it
// asserts, and the socket test reuses one connected socket for a refusal, a stop and a closed
// state.
TEST(WallClockTest, PreciseAndCoarseAgreeWithTheSystemClock) {
  const int64_t before = std::chrono::duration_cast<std::chrono::seconds>(
                             std::chrono::system_clock::now().time_since_epoch())
                             .count();
  // Coarse is read before precise, so a second that ticks over in between cannot put coarse ahead.
  // Readings of 99 and then 100 pass, since a lag of one second is allowed.
  const int64_t coarse = CoarseWallSeconds();
  const int64_t precise = WallSeconds();
  EXPECT_GE(precise, before);
  EXPECT_LE(precise, before + 2);
  EXPECT_LE(coarse, precise);  // never ahead
  EXPECT_GE(coarse, precise - 1);
}

TEST(RandomBitsTest, FillsEveryByteAndDiffersBetweenCalls) {
  // Starts as zeros, so a stretch left unfilled counts as zeros below. Random data gives about
  // 4096 / 256 = 16 of them, far under the limit of 64.
  unsigned char bytes[4096] = {};
  OsRandomBytes(bytes, sizeof bytes);
  int zeros = 0;
  for (unsigned char b : bytes) zeros += b == 0;
  EXPECT_LT(zeros, 64);  // about 16 expected
  EXPECT_NE(OsRandom64(), OsRandom64());
}

TEST(ProcessBarrierTest, RunsOnEveryPlatform) {
  ProcessBarrier();
  EXPECT_GT(CachedProcessId(), 0);
  EXPECT_EQ(CachedProcessId(), CachedProcessId());
}

TEST(IpAddressTest, NumericTextOnly) {
  const struct {
    const char* text;
    bool ok;
    IpFamily family;
  } cases[] = {
      {"127.0.0.1", true, IpFamily::kIPv4},
      {"255.255.255.255", true, IpFamily::kIPv4},
      {"01.2.3.4", false, IpFamily::kIPv4},
      {"256.1.1.1", false, IpFamily::kIPv4},
      {"1.2.3", false, IpFamily::kIPv4},
      {"1.2.3.4.", false, IpFamily::kIPv4},
      {"::", true, IpFamily::kIPv6},
      {"::1", true, IpFamily::kIPv6},
      {"2001:db8::53", true, IpFamily::kIPv6},
      {"::ffff:10.1.2.3", true, IpFamily::kIPv6},
      {"1:2:3:4:5:6:7:8", true, IpFamily::kIPv6},
      {"1:2:3:4:5:6:7:8:9", false, IpFamily::kIPv6},
      {"1::2::3", false, IpFamily::kIPv6},
      {"1:", false, IpFamily::kIPv6},
      {"12345::", false, IpFamily::kIPv6},
      {"fe80::1%7", true, IpFamily::kIPv6},
      {"fe80::1%", false, IpFamily::kIPv6},
      {"example.test", false, IpFamily::kIPv4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    IpAddress parsed;
    ASSERT_EQ(ParseIpAddress(c.text, &parsed), c.ok);
    // The family in a refused row is only a filler and is not compared.
    if (c.ok) {
      EXPECT_EQ(parsed.family, c.family);
    }
  }
  IpAddress mapped;
  ASSERT_TRUE(ParseIpAddress("::ffff:10.1.2.3", &mapped));
  // Ten zero bytes, then ff ff, then the four IPv4 bytes in written order. The address keeps its
  // 16-byte IPv6 form and is not shortened to IPv4.
  const uint8_t want[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 10, 1, 2, 3};
  EXPECT_TRUE(std::equal(want, want + 16, mapped.bytes.begin()));
  EXPECT_EQ(mapped.scope_id, 0u);
}

// The override replaces the system's source on both platforms.
TEST(ResolvConfTest, OverrideFileIsReadInsteadOfTheSystemsSource) {
  std::error_code ec;
  const std::filesystem::path folder =
      std::filesystem::temp_directory_path(ec) /
      ("vt-resolv-" + std::to_string(CachedProcessId()) + "-" + std::to_string(OsRandom64()));
  // create_directory answers false for a folder that already exists, so passing here means the
  // remove_all below deletes only what this test made.
  ASSERT_TRUE(std::filesystem::create_directory(folder, ec)) << ec.message();
  const std::string path = (folder / "resolv.conf").string();
  {
    // The inner scope closes the stream, so the text is on file before it is read.
    std::ofstream out(path, std::ios::binary);
    out << "nameserver ::1\nnameserver 127.0.0.53\nnameserver 127.0.0.54\n";
  }
  SetResolvConfPath(path);
  EXPECT_EQ(ResolvConfPath(), path);
  NameServers servers;
  // Kept and asserted only further down: a failed ASSERT leaves the test at once and would skip
  // resetting the path and removing the folder.
  const bool read = ReadNameServers(&servers);
  SetResolvConfPath((folder / "missing.conf").string());
  NameServers none;
  EXPECT_FALSE(ReadNameServers(&none));
  SetResolvConfPath("");
  std::filesystem::remove_all(folder, ec);
  ASSERT_TRUE(read);
  ASSERT_TRUE(servers.ipv4 && servers.ipv6);
  IpAddress want;
  ASSERT_TRUE(ParseIpAddress("127.0.0.53", &want));
  // Of the two IPv4 servers in the file, the first one listed wins.
  EXPECT_EQ(*servers.ipv4, want);
}

// A datagram to a port nobody listens on draws the host's "port
// unreachable", which ends the wait at once as a failure.
TEST(UdpSocketTest, RefusedPortEndsTheWaitAndAStopRequestIsHonoured) {
  EXPECT_FALSE(SocketLibraryResult()) << SocketLibraryResult().message();
  IpAddress loopback;
  ASSERT_TRUE(ParseIpAddress("127.0.0.1", &loopback));
  UdpSocket socket;
  ASSERT_TRUE(socket.Open(IpFamily::kIPv4));
  // Connecting matters: the system reports an unreachable port back to a UDP socket that has a
  // fixed peer.
  ASSERT_TRUE(socket.Connect(loopback, 9));  // discard: not served here
  const uint8_t query[4] = {1, 2, 3, 4};
  ASSERT_TRUE(socket.Send(query, sizeof query));
  uint8_t answer[512];
  size_t received = 0;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(socket.Receive(answer, sizeof answer, 5000, nullptr, &received, 50),
            ReceiveStatus::kFailed);
  // Waiting out the full 5000 ms would break this bound, so the failure must have come from the
  // refusal.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));

  // The callback asks to stop the first time it is called, and the answer must be kStopped,
  // distinct from a failure.
  EXPECT_EQ(socket.Receive(
                answer, sizeof answer, 5000, [] { return true; }, &received, 50),
            ReceiveStatus::kStopped);
  socket.Close();
  EXPECT_FALSE(socket.IsOpen());
  EXPECT_EQ(socket.Receive(answer, sizeof answer, 10, nullptr, &received), ReceiveStatus::kFailed);
}

}  // namespace
}  // namespace corvane::vantor
