// The inline parts of KeysProcessor::UriWriter, for the files that compose
// paths: the digits are written straight into the path buffer.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "pipeline/key_processor.h"
#include "vantorlib.h"

namespace corvane::vantor {

namespace uri_writer_detail {
inline constexpr char kHexDigits[] = "0123456789abcdef";
// Longer than any path of the key layouts (at most 178 characters).
inline constexpr size_t kUriReserve = 192;

}  // namespace uri_writer_detail

inline KeysProcessor::UriWriter::UriWriter(std::string* out) : out_(out) {
  out_->resize(out_->capacity() < uri_writer_detail::kUriReserve ? uri_writer_detail::kUriReserve
                                                                 : out_->capacity());
  data_ = out_->data();
  room_ = out_->size();
}

inline KeysProcessor::UriWriter::~UriWriter() { out_->resize(size_); }

inline KeysProcessor::UriWriter& KeysProcessor::UriWriter::Text(std::string_view text) {
  text.copy(Room(text.size()), text.size());
  return *this;
}

namespace uri_writer_detail {

// The eight lower-case hexadecimal digits of four bytes (first byte first),
// in the order they are stored: every nibble is spread into a byte of its
// own, then turned into its digit in all bytes at once.
inline uint64_t HexDigitsOf4(const uint8_t* bytes) {
  static_assert(std::endian::native == std::endian::little, "digits are stored low byte first");
  uint32_t word;
  std::memcpy(&word, bytes, sizeof word);
  uint64_t x = word;
  x = (x | (x << 16)) & 0x0000FFFF0000FFFFull;
  x = (x | (x << 8)) & 0x00FF00FF00FF00FFull;  // byte i in byte 2i
  const uint64_t nibbles = ((x >> 4) & 0x000F000F000F000Full) | ((x & 0x000F000F000F000Full) << 8);
  const uint64_t letters = ((nibbles + 0x0606060606060606ull) >> 4) & 0x0101010101010101ull;
  return nibbles + 0x3030303030303030ull + letters * ('a' - '0' - 10);
}

#if defined(__SSE2__)
// The 32 digits of sixteen bytes, the same way sixteen nibbles at a time.
inline void HexDigitsOf16(const uint8_t* bytes, char* out) {
  const __m128i in = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes));
  const __m128i low_nibble = _mm_set1_epi8(0x0F);
  const __m128i high = _mm_and_si128(_mm_srli_epi16(in, 4), low_nibble);
  const __m128i low = _mm_and_si128(in, low_nibble);
  const auto digits = [](__m128i nibbles) {
    const __m128i letters =
        _mm_and_si128(_mm_cmpgt_epi8(nibbles, _mm_set1_epi8(9)), _mm_set1_epi8('a' - '0' - 10));
    return _mm_add_epi8(_mm_add_epi8(nibbles, _mm_set1_epi8('0')), letters);
  };
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out), digits(_mm_unpacklo_epi8(high, low)));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16), digits(_mm_unpackhi_epi8(high, low)));
}
#endif

// "00" to "99".
struct DigitPairs {
  char pair[100][2];
  constexpr DigitPairs() : pair() {
    for (int n = 0; n < 100; ++n) {
      pair[n][0] = static_cast<char>('0' + n / 10);
      pair[n][1] = static_cast<char>('0' + n % 10);
    }
  }
};
inline constexpr DigitPairs kDigitPairs;

inline constexpr uint32_t kPowersOfTen[] = {1,      10,      100,      1000,      10000,
                                            100000, 1000000, 10000000, 100000000, 1000000000};
// The number of decimal digits of `n` (1 for 0), without a loop: the bit
// width times log10(2) (1233 / 4096) is the count or one more. The low bit
// set never crosses a power of ten, and makes 0 count as 1.
constexpr size_t DecimalDigits(uint32_t n) {
  const uint32_t odd = n | 1;
  const uint32_t guess = (static_cast<uint32_t>(std::bit_width(odd)) * 1233) >> 12;
  return guess + (odd >= kPowersOfTen[guess] ? 1 : 0);
}
// Checked against counting at every edge where either side can change: each
// power of two and of ten, and one below it.
constexpr bool DecimalDigitsHoldAtEveryEdge() {
  const auto counted = [](uint64_t n) {
    size_t digits = 1;
    while (n >= 10) n /= 10, ++digits;
    return digits;
  };
  for (uint64_t edge = 1; edge <= UINT32_MAX; edge *= 2) {
    for (uint64_t n : {edge - 1, edge}) {
      if (DecimalDigits(static_cast<uint32_t>(n)) != counted(n)) return false;
    }
  }
  for (uint64_t edge = 1; edge <= UINT32_MAX; edge *= 10) {
    for (uint64_t n : {edge - 1, edge}) {
      if (DecimalDigits(static_cast<uint32_t>(n)) != counted(n)) return false;
    }
  }
  return DecimalDigits(UINT32_MAX) == counted(UINT32_MAX);
}
static_assert(DecimalDigitsHoldAtEveryEdge());

}  // namespace uri_writer_detail

inline KeysProcessor::UriWriter& KeysProcessor::UriWriter::Digest(const uint8_t* digest) {
  static_assert(VTDL_DIGEST_SIZE % 4 == 0, "digests are encoded four bytes at a time");
  if (digest == nullptr) {
    *Room(1) = '/';
    return *this;
  }
  char* at = Room(1 + 2 * VTDL_DIGEST_SIZE);
  *at++ = '/';
  size_t i = 0;
#if defined(__SSE2__)
  for (; i + 16 <= VTDL_DIGEST_SIZE; i += 16, at += 32)
    uri_writer_detail::HexDigitsOf16(digest + i, at);
#endif
  for (; i < VTDL_DIGEST_SIZE; i += 4, at += 8) {
    const uint64_t digits = uri_writer_detail::HexDigitsOf4(digest + i);
    std::memcpy(at, &digits, sizeof digits);
  }
  return *this;
}

inline KeysProcessor::UriWriter& KeysProcessor::UriWriter::Decimal(uint32_t number) {
  const size_t count = uri_writer_detail::DecimalDigits(number);
  char* const at = Room(1 + count);
  *at = '/';
  // Two digits at a time, from the right.
  char* end = at + 1 + count;
  while (number >= 100) {
    end -= 2;
    std::memcpy(end, uri_writer_detail::kDigitPairs.pair[number % 100], 2);
    number /= 100;
  }
  if (number >= 10) {
    std::memcpy(end - 2, uri_writer_detail::kDigitPairs.pair[number], 2);
  } else {
    end[-1] = static_cast<char>('0' + number);
  }
  return *this;
}

inline KeysProcessor::UriWriter& KeysProcessor::UriWriter::Hex8(uint32_t number) {
  char* at = Room(9);
  *at++ = '/';
  for (int shift = 28; shift >= 0; shift -= 4)
    *at++ = uri_writer_detail::kHexDigits[(number >> shift) & 0xF];
  return *this;
}

}  // namespace corvane::vantor
