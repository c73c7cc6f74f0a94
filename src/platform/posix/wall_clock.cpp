#include "platform/wall_clock.h"

#include <time.h>

namespace corvane::vantor {

int64_t WallSeconds() noexcept {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  const int64_t micros = int64_t{now.tv_sec} * 1000000 + now.tv_nsec / 1000;
  return micros / 1000000;
}

int64_t CoarseWallSeconds() noexcept {
  timespec now{};
  if (clock_gettime(CLOCK_REALTIME_COARSE, &now) != 0) return WallSeconds();
  const int64_t micros = int64_t{now.tv_sec} * 1000000 + now.tv_nsec / 1000;
  return micros / 1000000;
}

}  // namespace corvane::vantor
