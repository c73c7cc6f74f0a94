// Readings of the UTC wall clock in whole seconds since 1970-01-01.
#pragma once

#include <cstdint>

namespace corvane::vantor {

// The precise clock, read at microsecond resolution and truncated.
int64_t WallSeconds() noexcept;

// The coarse clock (the time of the kernel's last timer tick): a few
// nanoseconds to read, never ahead of the precise clock and behind it by
// about a tick (milliseconds), far less than a second.
int64_t CoarseWallSeconds() noexcept;

}  // namespace corvane::vantor
