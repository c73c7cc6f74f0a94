// ThreadKept<T>: one T per thread, kept for the thread's life and reached
// with one thread-local access.
//
// The object is made on the thread's first Get() and destroyed with the
// thread's other thread_local objects. A host's thread_local object made
// before that first use is destroyed after it, and its destructor may still
// call the library: from then on Get() answers null, and the caller does the
// work with an object of its own.
//
// On Windows thread_local objects are destroyed at the thread's detach, under
// the loader lock: T's destructor (and every per-thread owner's in the
// library) only frees memory and stores flags; it waits for nothing, takes no
// lock and joins no thread.
#pragma once

namespace corvane::vantor {

template <typename T>
class ThreadKept {
 public:
  // The thread's object, or null once it was destroyed at the thread's end.
  static T* Get() {
    if (T* kept = t_kept_) [[likely]]
      return kept;
    return t_gone_ ? nullptr : Make();
  }

 private:
  struct Holder {
    T object;
    Holder() { t_kept_ = &object; }
    ~Holder() {
      t_kept_ = nullptr;
      t_gone_ = true;
    }
  };

  [[gnu::noinline]] static T* Make() {
    thread_local Holder holder;
    return &holder.object;
  }

  // Read without the guard of a thread_local that has a destructor.
  static inline constinit thread_local T* t_kept_ = nullptr;
  static inline constinit thread_local bool t_gone_ = false;
};

}  // namespace corvane::vantor
