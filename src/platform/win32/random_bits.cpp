/*
 * Fills a buffer from the system's random generator, then from std::random_device, then from a
 * clock-seeded mixer. The count got carries over from stage to stage, so bytes already written are
 * kept and only the rest is filled; callers get no status.
 */
#include "platform/random_bits.h"

#include <windows.h>

#include <bcrypt.h>

#include <chrono>
#include <climits>
#include <random>

namespace corvane::vantor {

void OsRandomBytes(void* out, size_t size) noexcept {
  auto* bytes = static_cast<unsigned char*>(out);
  size_t got = 0;
  while (got < size) {
    const ULONG chunk = static_cast<ULONG>(size - got > ULONG_MAX ? ULONG_MAX : size - got);
    if (BCryptGenRandom(nullptr, bytes + got, chunk, BCRYPT_USE_SYSTEM_PREFERRED_RNG) != 0) break;
    got += chunk;
  }
  if (got == size) return;
  try {
    std::random_device device;
    for (; got < size; ++got) bytes[got] = static_cast<unsigned char>(device());
  } catch (...) {
    // No entropy source at all: better than zeros.
    uint64_t mix =
        static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) ^
        reinterpret_cast<uintptr_t>(out);
    for (; got < size; ++got) {
      mix = mix * 6364136223846793005ull + 1442695040888963407ull;
      // The top byte is taken because the low bits of this recurrence repeat quickly: the lowest
      // one just alternates.
      bytes[got] = static_cast<unsigned char>(mix >> 56);
    }
  }
}

uint64_t OsRandom64() noexcept {
  uint64_t value = 0;
  OsRandomBytes(&value, sizeof value);
  return value;
}

}  // namespace corvane::vantor
