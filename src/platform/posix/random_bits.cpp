/*
 * Fills a buffer with random bytes from getrandom, then std::random_device, then a clock-seeded
 * generator, each continuing at the byte where the one before stopped.
 */
#include "platform/random_bits.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <random>

#include <sys/random.h>

namespace corvane::vantor {

void OsRandomBytes(void* out, size_t size) noexcept {
  auto* bytes = static_cast<unsigned char*>(out);
  size_t got = 0;
  while (got < size) {
    // A call may deliver fewer bytes than asked or be interrupted by a signal; other errors leave
    // the rest to the fallbacks.
    const ssize_t n = ::getrandom(bytes + got, size - got, 0);
    if (n > 0) {
      got += static_cast<size_t>(n);
    } else if (n < 0 && errno != EINTR) {
      break;
    }
  }
  if (got == size) return;
  // random_device may throw, which would terminate the program if it left this noexcept function.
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
