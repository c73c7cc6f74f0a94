// A test (or the part of one) that means something only on a POSIX system:
// permission bits, uids, FIFOs and devices, resource limits, /dev/shm, mount
// and network namespaces. On Windows it skips with the reason, so the test is
// listed and reported there as skipped, never silently left out.
#pragma once

#include <gtest/gtest.h>

#ifndef _WIN32
#include <unistd.h>
#endif

#ifdef _WIN32
#define VT_POSIX_ONLY(reason) GTEST_SKIP() << "POSIX only: " << (reason)
#else
#define VT_POSIX_ONLY(reason) static_cast<void>(0)
#endif

namespace corvane::vantor::support {

// Whether files have POSIX permission bits and owners (for the checks of
// modes inside a test that is otherwise the same on both platforms).
#ifdef _WIN32
inline constexpr bool kPosixModes = false;
#else
inline constexpr bool kPosixModes = true;
#endif

// True for root (uid 0); never on Windows, where no test needs the
// Administrators.
inline bool RunningAsRoot() {
#ifdef _WIN32
  return false;
#else
  return ::geteuid() == 0;
#endif
}

}  // namespace corvane::vantor::support
