#include "platform/event.h"

#include <windows.h>

#include <new>

namespace corvane::vantor {

namespace {

// NtQueryEvent (ntdll) tells an event's state without taking the signal of an
// auto-reset event, which a zero wait would.
struct EventBasicInformation {
  LONG event_type;
  LONG event_state;
};
constexpr int kEventBasicInformation = 0;

extern "C" LONG NTAPI NtQueryEvent(HANDLE event, int information_class, PVOID information,
                                   ULONG length, PULONG returned);

}  // namespace

struct Event::State {
  HANDLE handle;
};

Event::Event(bool manual_reset, bool initially_set) {
  static_assert(sizeof(State) <= kStateBytes, "the state fits in place");
  // Unnamed, so no other process can reach it; a failure (out of kernel
  // memory) leaves a null handle on which every wait fails.
  ::new (static_cast<void*>(state_)) State{
      CreateEventW(nullptr, manual_reset ? TRUE : FALSE, initially_set ? TRUE : FALSE, nullptr)};
}

Event::~Event() {
  if (state().handle) CloseHandle(state().handle);
  state().~State();
}

Event::State& Event::state() noexcept { return *std::launder(reinterpret_cast<State*>(state_)); }
const Event::State& Event::state() const noexcept {
  return *std::launder(reinterpret_cast<const State*>(state_));
}

void Event::Set() { SetEvent(state().handle); }

void Event::Reset() { ResetEvent(state().handle); }

bool Event::IsSet() const {
  EventBasicInformation info{};
  if (NtQueryEvent(state().handle, kEventBasicInformation, &info, sizeof info, nullptr) != 0) {
    return false;
  }
  return info.event_state != 0;
}

bool Event::Wait(uint32_t timeout_ms) {
  const DWORD wait = timeout_ms == kInfinite ? INFINITE : static_cast<DWORD>(timeout_ms);
  return WaitForSingleObject(state().handle, wait) == WAIT_OBJECT_0;
}

WaitResult Event::WaitAny(Event& first, Event& second, uint32_t timeout_ms) {
  // Of two signalled handles the one with the lower index is reported, and
  // only it is taken: `first` wins.
  const HANDLE handles[2] = {first.state().handle, second.state().handle};
  const DWORD wait = timeout_ms == kInfinite ? INFINITE : static_cast<DWORD>(timeout_ms);
  switch (WaitForMultipleObjects(2, handles, FALSE, wait)) {
    case WAIT_OBJECT_0:
      return WaitResult::kFirst;
    case WAIT_OBJECT_0 + 1:
      return WaitResult::kSecond;
    default:
      return WaitResult::kTimeout;
  }
}

}  // namespace corvane::vantor
