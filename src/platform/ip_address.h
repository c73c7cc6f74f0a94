// A numeric IPv4 or IPv6 address, independent of the socket headers.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace corvane::vantor {

enum class IpFamily : uint8_t { kIPv4 = 4, kIPv6 = 6 };

struct IpAddress {
  IpFamily family = IpFamily::kIPv4;
  std::array<uint8_t, 16> bytes{};  // network order; an IPv4 address uses the first 4
  uint32_t scope_id = 0;            // IPv6 interface index, 0 for none

  bool operator==(const IpAddress&) const = default;
};

// Parses numeric text: dotted IPv4, or IPv6 with an optional "%zone" (an
// interface name or index). False for anything else, host names included.
// The same rules on every platform.
bool ParseIpAddress(std::string_view text, IpAddress* out);

// The index of the network interface called `name` (the platform's name of
// it: "lo", "eth0" on Linux; "loopback_0", "ethernet_32768" on Windows), 0
// when there is none.
uint32_t InterfaceIndexByName(const std::string& name) noexcept;

}  // namespace corvane::vantor
