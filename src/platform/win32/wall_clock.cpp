#include "platform/wall_clock.h"

#include <windows.h>

namespace corvane::vantor {

namespace {

// FILETIME counts 100-nanosecond intervals since 1601-01-01.
constexpr int64_t kUnixEpochIn100ns = 116444736000000000LL;

int64_t SecondsOf(const FILETIME& ft) noexcept {
  const int64_t ticks =
      static_cast<int64_t>((static_cast<uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime);
  const int64_t micros = (ticks - kUnixEpochIn100ns) / 10;
  return micros / 1000000;
}

}  // namespace

int64_t WallSeconds() noexcept {
  FILETIME now{};
  GetSystemTimePreciseAsFileTime(&now);
  return SecondsOf(now);
}

// The time of the last clock interrupt, read from memory the kernel shares
// with every process: no system call.
int64_t CoarseWallSeconds() noexcept {
  FILETIME now{};
  GetSystemTimeAsFileTime(&now);
  return SecondsOf(now);
}

}  // namespace corvane::vantor
