// Clang's thread-safety annotations: which lock guards which member, which
// function needs or takes which lock. Checked by clang -Wthread-safety (the
// thread_safety test); with other compilers they expand to nothing.
//
// Annotated locks: FastMutex, SpreadRwLock, CriticalSectionLock and Mutex
// (below, a std::mutex the analysis sees), with their guards.
#pragma once

#include <mutex>

#if defined(__clang__)
#define VT_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define VT_THREAD_ANNOTATION(x)
#endif

#define VT_CAPABILITY(x) VT_THREAD_ANNOTATION(capability(x))
#define VT_SCOPED_CAPABILITY VT_THREAD_ANNOTATION(scoped_lockable)
#define VT_GUARDED_BY(x) VT_THREAD_ANNOTATION(guarded_by(x))
#define VT_PT_GUARDED_BY(x) VT_THREAD_ANNOTATION(pt_guarded_by(x))
#define VT_ACQUIRED_BEFORE(...) VT_THREAD_ANNOTATION(acquired_before(__VA_ARGS__))
#define VT_ACQUIRED_AFTER(...) VT_THREAD_ANNOTATION(acquired_after(__VA_ARGS__))
#define VT_REQUIRES(...) VT_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define VT_REQUIRES_SHARED(...) VT_THREAD_ANNOTATION(requires_shared_capability(__VA_ARGS__))
#define VT_ACQUIRE(...) VT_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define VT_ACQUIRE_SHARED(...) VT_THREAD_ANNOTATION(acquire_shared_capability(__VA_ARGS__))
#define VT_RELEASE(...) VT_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define VT_RELEASE_SHARED(...) VT_THREAD_ANNOTATION(release_shared_capability(__VA_ARGS__))
#define VT_RELEASE_GENERIC(...) VT_THREAD_ANNOTATION(release_generic_capability(__VA_ARGS__))
#define VT_TRY_ACQUIRE(...) VT_THREAD_ANNOTATION(try_acquire_capability(__VA_ARGS__))
#define VT_EXCLUDES(...) VT_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
#define VT_ASSERT_CAPABILITY(x) VT_THREAD_ANNOTATION(assert_capability(x))
#define VT_RETURN_CAPABILITY(x) VT_THREAD_ANNOTATION(lock_returned(x))
#define VT_NO_THREAD_SAFETY_ANALYSIS VT_THREAD_ANNOTATION(no_thread_safety_analysis)

namespace corvane::vantor {

// A std::mutex the analysis sees. Lockable, so std::unique_lock (for a
// condition variable's wait) works too; the analysis then needs a
// MutexLock or an assertion at the guarded access.
class VT_CAPABILITY("mutex") Mutex {
 public:
  Mutex() = default;
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;

  void lock() VT_ACQUIRE() { mutex_.lock(); }
  bool try_lock() VT_TRY_ACQUIRE(true) { return mutex_.try_lock(); }
  void unlock() VT_RELEASE() { mutex_.unlock(); }
  // Tells the analysis the caller holds it (under a std::unique_lock).
  void AssertHeld() const VT_ASSERT_CAPABILITY(this) {}

  std::mutex& native() noexcept { return mutex_; }

 private:
  std::mutex mutex_;
};

// Holds a Mutex (or any annotated Lockable) for a scope.
template <typename M>
class VT_SCOPED_CAPABILITY LockedScope {
 public:
  explicit LockedScope(M& mutex) VT_ACQUIRE(mutex) : mutex_(mutex) { mutex_.lock(); }
  // Takes over a lock the caller holds already.
  LockedScope(M& mutex, std::adopt_lock_t) VT_REQUIRES(mutex) : mutex_(mutex) {}
  ~LockedScope() VT_RELEASE() { mutex_.unlock(); }
  LockedScope(const LockedScope&) = delete;
  LockedScope& operator=(const LockedScope&) = delete;

 private:
  M& mutex_;
};
using MutexLock = LockedScope<Mutex>;

}  // namespace corvane::vantor
