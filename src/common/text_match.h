// Small whole-text matchers for the few fixed forms the library checks
// (digits, GUIDs, IPv6 literals), written out by hand so
// that no regular-expression engine is needed. Only ASCII characters match
// the classes: a digit is 0-9, a hexadecimal digit 0-9, a-f or A-F.
#pragma once

#include <cstdint>
#include <string_view>

namespace corvane::vantor {

// The same text when ASCII letters are compared without their case (other
// characters compare as they are).
bool EqualsAsciiNoCase(std::wstring_view a, std::wstring_view b);

// One or more ASCII digits and nothing else.
bool IsAsciiDigits(std::wstring_view text);

// Eight, four, four, four and twelve hexadecimal digits joined by "-".
bool IsGuidText(std::wstring_view text);

// The loose IPv6 literal form: three to eight groups of zero to four
// hexadecimal digits separated by ":" (so "::1" and "fe80::1:2" match, and
// neither brackets, zone ids nor dotted IPv4 tails do).
bool IsIpv6LiteralForm(std::wstring_view text);

}  // namespace corvane::vantor
