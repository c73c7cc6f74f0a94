// Numeric address text, parsed the same way on every platform (the rules of
// glibc's inet_pton: dotted IPv4 of four decimal parts without leading
// zeros; IPv6 groups of up to four hex digits, one "::", an optional dotted
// IPv4 tail).
#include "platform/ip_address.h"

#include <charconv>
#include <cstring>
#include <string>

namespace corvane::vantor {

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Succeeds only if the whole of `text` is an address, and writes the 4 bytes of `out` only then,
// so a failed try leaves the caller's buffer as it was.
bool ParseIPv4(std::string_view text, uint8_t* out) {
  uint8_t parsed[4];
  int parts = 0;
  size_t i = 0;
  for (;;) {
    if (i >= text.size() || !IsDigit(text[i])) return false;
    const size_t start = i;
    unsigned value = 0;
    while (i < text.size() && IsDigit(text[i])) {
      if (i > start && text[start] == '0') return false;  // a leading zero
      value = value * 10 + static_cast<unsigned>(text[i] - '0');
      // Checked after each digit, so a long run of digits can't overflow `value`.
      if (value > 255) return false;
      ++i;
    }
    parsed[parts++] = static_cast<uint8_t>(value);
    if (i == text.size()) break;
    if (text[i] != '.' || parts == 4) return false;
    ++i;
  }
  if (parts != 4) return false;
  std::memcpy(out, parsed, 4);
  return true;
}

// Collects groups from left to right in `parsed` and notes in `gap` the byte offset of "::"; once
// the text ends, the bytes after the gap move to the end and zeros fill the hole.
bool ParseIPv6(std::string_view text, uint8_t* out) {
  uint8_t parsed[16] = {};
  size_t filled = 0;
  int gap = -1;  // where "::" stands
  size_t i = 0;
  if (text.empty()) return false;
  if (text[0] == ':') {
    if (text.size() < 2 || text[1] != ':') return false;
    // Skips only the first colon, so the loop meets the second with no group open and records a
    // gap at offset 0.
    i = 1;
  }
  size_t group_start = i;
  bool in_group = false;
  unsigned value = 0;
  int digits = 0;
  while (i < text.size()) {
    const char c = text[i++];
    const int hex = HexValue(c);
    if (hex >= 0) {
      if (++digits > 4) return false;
      value = value << 4 | static_cast<unsigned>(hex);
      in_group = true;
      continue;
    }
    if (c == ':') {
      group_start = i;
      if (!in_group) {
        if (gap >= 0) return false;
        gap = static_cast<int>(filled);
        continue;
      }
      // A single colon must be followed by something: "1:" fails here, while "1::" goes on to
      // record a gap.
      if (i == text.size() || filled + 2 > 16) return false;
      parsed[filled++] = static_cast<uint8_t>(value >> 8);
      parsed[filled++] = static_cast<uint8_t>(value);
      in_group = false;
      digits = 0;
      value = 0;
      continue;
    }
    // The digits before the first dot were already read as hex, so the tail is parsed again from
    // the start of its group. It must reach the end of the text, hence the break, and clearing
    // `in_group` drops the hex value.
    if (c == '.' && filled + 4 <= 16 && ParseIPv4(text.substr(group_start), parsed + filled)) {
      filled += 4;
      in_group = false;
      break;
    }
    return false;
  }
  if (in_group) {
    if (filled + 2 > 16) return false;
    parsed[filled++] = static_cast<uint8_t>(value >> 8);
    parsed[filled++] = static_cast<uint8_t>(value);
  }
  if (gap >= 0) {
    // "::" must stand for at least one group, so eight written groups leave no room for it.
    if (filled == 16) return false;
    // For "::1", `gap` is 0 and `filled` is 2: the two tail bytes move to offsets 14 and 15, and
    // offsets 0 to 13 are zeroed.
    const size_t tail = filled - static_cast<size_t>(gap);
    std::memmove(parsed + 16 - tail, parsed + gap, tail);
    std::memset(parsed + gap, 0, 16 - tail - static_cast<size_t>(gap));
    filled = 16;
  }
  if (filled != 16) return false;
  std::memcpy(out, parsed, 16);
  return true;
}

bool ParseScope(std::string_view zone, uint32_t* scope_id) {
  if (zone.empty()) return false;
  uint32_t index = 0;
  auto [end, ec] = std::from_chars(zone.data(), zone.data() + zone.size(), index);
  // A zone that is not wholly a number, or is too large for 32 bits, is looked up as an interface
  // name.
  if (ec == std::errc() && end == zone.data() + zone.size()) {
    *scope_id = index;
    return true;
  }
  index = InterfaceIndexByName(std::string(zone));
  if (index == 0) return false;
  *scope_id = index;
  return true;
}

}  // namespace

bool ParseIpAddress(std::string_view text, IpAddress* out) {
  if (!out || text.empty() || text.size() > 128) return false;
  IpAddress parsed;
  // Tried before the zone is cut off, so IPv4 text with a "%zone" is refused.
  if (ParseIPv4(text, parsed.bytes.data())) {
    parsed.family = IpFamily::kIPv4;
    *out = parsed;
    return true;
  }
  const auto percent = text.find('%');
  if (percent != std::string_view::npos) {
    if (!ParseScope(text.substr(percent + 1), &parsed.scope_id)) return false;
    text = text.substr(0, percent);
  }
  if (!ParseIPv6(text, parsed.bytes.data())) return false;
  parsed.family = IpFamily::kIPv6;
  *out = parsed;
  return true;
}

}  // namespace corvane::vantor
