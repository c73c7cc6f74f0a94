// Made to fail the thread-safety analysis: the thread_safety_finds_faults
// test expects every finding, so that a check that no longer sees the
// annotations (macros that expand to nothing, a flag lost) fails too.
#include "common/thread_annotations.h"

namespace corvane::vantor {

class Counter {
 public:
  void Add() { ++count_; }  // no lock
  int Read() {
    MutexLock lock(mutex_);
    return count_;
  }
  void Twice() {
    MutexLock lock(mutex_);
    MutexLock again(mutex_);  // taken twice
  }
  int ReadAfterUnlock() {
    UniqueMutexLock lock(mutex_);
    lock.Unlock();
    return count_;  // given up before the read
  }

 private:
  Mutex mutex_;
  int count_ VT_GUARDED_BY(mutex_) = 0;
};

class Ordered {
 public:
  void Backwards() {
    MutexLock second(second_);
    MutexLock first(first_);  // against the declared order
  }

 private:
  Mutex first_;
  Mutex second_ VT_ACQUIRED_AFTER(first_);
};

}  // namespace corvane::vantor
