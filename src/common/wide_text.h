// Cutting wide text without splitting a character. Where wchar_t is a UTF-16
// unit (Windows), a character beyond U+FFFF takes two units, a surrogate pair;
// a cut between them would leave half a character, which every later
// conversion turns into U+FFFD. Where wchar_t holds whole characters (Linux),
// any cut is whole.
#pragma once

#include <cstddef>
#include <string_view>

namespace corvane::vantor {

// True for the first unit of a UTF-16 surrogate pair (always false where
// wchar_t is 32 bits wide).
constexpr bool IsHighSurrogate(wchar_t unit) noexcept {
  if constexpr (sizeof(wchar_t) == 2) {
    return unit >= 0xD800 && unit <= 0xDBFF;
  } else {
    return false;
  }
}

// The number of units of `text` to keep when at most `max_units` may be kept:
// `max_units` (or the whole text when it is shorter), one less when that
// would keep the first half of a surrogate pair and drop the second.
constexpr size_t WholeCharacterPrefix(std::wstring_view text, size_t max_units) noexcept {
  if (max_units >= text.size()) return text.size();
  if (max_units > 0 && IsHighSurrogate(text[max_units - 1])) return max_units - 1;
  return max_units;
}

}  // namespace corvane::vantor
