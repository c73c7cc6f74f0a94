#include "cache/lookup_hash.h"

#include <cstring>

namespace corvane::vantor {

namespace {

constexpr uint64_t kP0 = 0xa0761d6478bd642full;
constexpr uint64_t kP1 = 0xe7037ed1a0b428dbull;
constexpr uint64_t kP2 = 0x8ebc6af09c88c6e3ull;

// The two halves of the 128-bit product, folded.
uint64_t Fold(uint64_t a, uint64_t b) noexcept {
  const unsigned __int128 product = static_cast<unsigned __int128>(a) * b;
  return static_cast<uint64_t>(product) ^ static_cast<uint64_t>(product >> 64);
}

uint64_t Load64(const char* p) noexcept {
  uint64_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

uint64_t Load32(const char* p) noexcept {
  uint32_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

}  // namespace

uint64_t LookupHash(uint64_t seed, std::string_view key) noexcept {
  const char* p = key.data();
  const size_t n = key.size();
  seed ^= Fold(seed ^ kP0, n ^ kP1);
  uint64_t a = 0;
  uint64_t b = 0;
  if (n > 16) {
    size_t left = n;
    while (left > 16) {
      seed = Fold(Load64(p) ^ kP1, Load64(p + 8) ^ seed);
      p += 16;
      left -= 16;
    }
    // The last 16 bytes, overlapping the step before when `left` < 16.
    a = Load64(p + left - 16);
    b = Load64(p + left - 8);
  } else if (n >= 4) {
    const size_t step = (n >> 3) << 2;  // 0 below 8 bytes, 4 from 8 on
    a = (Load32(p) << 32) | Load32(p + step);
    b = (Load32(p + n - 4) << 32) | Load32(p + n - 4 - step);
  } else if (n > 0) {
    a = (uint64_t{static_cast<unsigned char>(p[0])} << 16) |
        (uint64_t{static_cast<unsigned char>(p[n >> 1])} << 8) |
        static_cast<unsigned char>(p[n - 1]);
  }
  return Fold(kP2 ^ n, Fold(a ^ kP1, b ^ seed));
}

}  // namespace corvane::vantor
