// ThreadKept<T>: one T per thread, kept for the thread's life and reached
// with one thread-local access.
//
// The object is made on the thread's first Get() and destroyed when the
// thread's thread_local objects are. A host's thread_local object made
// before that first use is destroyed after it, and its destructor may still
// call the library: from then on Get() answers null, and the caller does the
// work with an object of its own. Get() answers null as well on Windows when
// the system has no thread slot left (see platform/thread_word.h).
//
// The object lives on the heap and is reached through a ThreadWord, never
// through a thread_local object's own storage: with mingw-w64's emulated
// thread_local a thread's thread_local storage is freed before their
// destructors run, so the thread_local whose destructor ends the object has
// no fields and its destructor reads only the word. Other per-thread state
// that must be given back at a thread's end is kept the same way
// (RunAtThreadEnd below).
//
// On Windows those destructors run at the thread's detach, under the loader
// lock: T's destructor (and every per-thread owner's in the library) only
// frees memory and stores flags; it waits for nothing, takes no lock and
// joins no thread.
//
// How the object is made and ended is the second parameter's: by default
// new (nothrow: Get() answers null when memory is short) and delete; a pool
// of objects that outlive their threads (the hazard records) passes its own
// Make() and End(T*), End only giving the object back.
#pragma once

#include <cstdint>
#include <new>

#include "platform/thread_word.h"

namespace corvane::vantor {

// Calls End() once when the calling thread's thread_local objects are
// destroyed (after those made later than this call, before those made
// earlier). End finds what it gives back through a ThreadWord of its own.
template <void (*End)() noexcept>
void RunAtThreadEnd() {
  struct Ender {
    Ender() = default;
    ~Ender() { End(); }  // a destructor with nothing of its own to read
  };
  thread_local Ender ender;
  (void)ender;
}

// ThreadKept's default: the object on the heap of its own.
template <typename T>
struct HeapKept {
  static T* Make() { return new (std::nothrow) T(); }
  static void End(T* object) noexcept { delete object; }
};

template <typename T, typename Keep = HeapKept<T>>
class ThreadKept {
 public:
  // The thread's object, or null once it was destroyed at the thread's end.
  static T* Get() {
    const uintptr_t word = Word::Get();
    if (word > kGone) [[likely]]
      return reinterpret_cast<T*>(word);
    return word == kGone ? nullptr : Make();
  }
  // The thread's object if it was made and is not destroyed yet, else null;
  // never makes one.
  static T* Find() noexcept {
    const uintptr_t word = Word::Get();
    return word > kGone ? reinterpret_cast<T*>(word) : nullptr;
  }

 private:
  // 0: not made yet; kGone: destroyed at the thread's end; else the object.
  using Word = ThreadWord<ThreadKept>;
  static constexpr uintptr_t kGone = 1;

  [[gnu::noinline]] static T* Make() {
    T* made = Keep::Make();
    if (made == nullptr) return nullptr;
    // After the object: what its constructor made for the thread ends after it.
    RunAtThreadEnd<&End>();
    Word::Set(reinterpret_cast<uintptr_t>(made));
    if (Word::Get() != reinterpret_cast<uintptr_t>(made)) {  // no thread slot left
      Keep::End(made);
      return nullptr;
    }
    return made;
  }

  static void End() noexcept {
    const uintptr_t word = Word::Get();
    Word::Set(kGone);  // code run by T's end finds no object
    if (word > kGone) Keep::End(reinterpret_cast<T*>(word));
  }
};

}  // namespace corvane::vantor
