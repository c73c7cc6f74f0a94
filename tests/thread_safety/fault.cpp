// Made to fail the thread-safety analysis: the thread_safety_finds_faults
// test expects both findings, so that a check that no longer sees the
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

 private:
  Mutex mutex_;
  int count_ VT_GUARDED_BY(mutex_) = 0;
};

}  // namespace corvane::vantor
