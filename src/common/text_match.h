// Small whole-text matchers for the few fixed forms the library checks
// (digits, GUIDs, IPv6 literals, the start of a URL), written out by hand so
// that no regular-expression engine is needed. Only ASCII characters match
// the classes: a digit is 0-9, a hexadecimal digit 0-9, a-f or A-F.
#pragma once

#include <cstdint>
#include <string_view>

namespace corvane::vantor {

// One or more ASCII digits and nothing else.
bool IsAsciiDigits(std::wstring_view text);

// Eight, four, four, four and twelve hexadecimal digits joined by "-".
bool IsGuidText(std::wstring_view text);

// The loose IPv6 literal form: three to eight groups of zero to four
// hexadecimal digits separated by ":" (so "::1" and "fe80::1:2" match, and
// neither brackets, zone ids nor dotted IPv4 tails do).
bool IsIpv6LiteralForm(std::wstring_view text);

// The front of "scheme://host[:port]" or "scheme://[ipv6][:port]": scheme a
// run of word characters (letters, digits, "_"); a plain host a run of word
// characters, "." and "-"; a bracketed host a run of word characters and ":".
// A port is the run of digits after ":" (empty when there is none). Whatever
// follows is not looked at. False when the text does not start that way.
struct UrlFront {
  std::string_view scheme;
  std::string_view host;
  std::string_view port;
};
bool SplitUrlFront(std::string_view url, UrlFront* out);

}  // namespace corvane::vantor
