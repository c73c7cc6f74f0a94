// The parts of the lock file that every platform shares.
#include "platform/lock_file.h"

#include <algorithm>
#include <thread>

namespace corvane::vantor {

std::mutex& ProcessLockFileMutex() {
  static std::mutex mu;
  return mu;
}

LockWait PinnedLockFile::LockExclusive(std::chrono::milliseconds limit,
                                       std::error_code* error) noexcept {
  if (!ok()) {
    if (error) *error = std::make_error_code(std::errc::bad_file_descriptor);
    return LockWait::kFailed;
  }
  // The steady clock keeps the limit unaffected by changes to the system time.
  const auto deadline = std::chrono::steady_clock::now() + limit;
  std::chrono::milliseconds pause(1);
  for (;;) {
    switch (TryLockOnce(error)) {
      case TryLock::kLocked:
        return LockWait::kLocked;
      case TryLock::kFailed:
        return LockWait::kFailed;
      case TryLock::kBusy:
        break;
    }
    const auto now = std::chrono::steady_clock::now();
    // Tested after the attempt, so even a zero limit gets one try.
    if (now >= deadline) return LockWait::kTimedOut;
    // Cutting the last sleep to the time left allows one more try at about the deadline.
    std::this_thread::sleep_for(
        std::min<std::chrono::steady_clock::duration>(pause, deadline - now));
    // Pauses run 1, 2, 4, 8, 16, 32 and then 50 ms.
    pause = std::min(pause * 2, std::chrono::milliseconds(50));
  }
}

}  // namespace corvane::vantor
