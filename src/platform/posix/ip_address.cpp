/*
 * Parses text as IPv4 first, then as IPv6 with an optional zone after '%', and writes the caller's
 * output only once the whole text has proved valid.
 */
#include "platform/ip_address.h"

#include <arpa/inet.h>
#include <net/if.h>

#include <charconv>
#include <string>

namespace corvane::vantor {

namespace {

bool ParseScope(std::string_view zone, uint32_t* scope_id) {
  if (zone.empty()) return false;
  uint32_t index = 0;
  auto [end, ec] = std::from_chars(zone.data(), zone.data() + zone.size(), index);
  // A zone is a number only if all of it was consumed: "2" gives 2, but "2nd" stops after one
  // digit and is looked up as an interface name.
  if (ec == std::errc() && end == zone.data() + zone.size()) {
    *scope_id = index;
    return true;
  }
  index = if_nametoindex(std::string(zone).c_str());
  if (index == 0) return false;
  *scope_id = index;
  return true;
}

}  // namespace

bool ParseIpAddress(std::string_view text, IpAddress* out) {
  if (!out || text.empty() || text.size() > 128) return false;
  IpAddress parsed;
  std::string address(text);
  if (inet_pton(AF_INET, address.c_str(), parsed.bytes.data()) == 1) {
    parsed.family = IpFamily::kIPv4;
    *out = parsed;
    return true;
  }
  const auto percent = address.find('%');
  if (percent != std::string::npos) {
    if (!ParseScope(std::string_view(address).substr(percent + 1), &parsed.scope_id)) return false;
    // inet_pton accepts no zone, so it is cut off first.
    address.resize(percent);
  }
  if (inet_pton(AF_INET6, address.c_str(), parsed.bytes.data()) != 1) return false;
  parsed.family = IpFamily::kIPv6;
  *out = parsed;
  return true;
}

}  // namespace corvane::vantor
