#include "logging/log.h"

#include <mutex>
#include <new>

#include "common/wide_text.h"
#include "logging/cc_log.h"
#include "logging/log_line.h"
#include "platform/code_page.h"
#include "platform/module_events.h"

namespace corvane::vantor {
namespace {

const std::atomic<uint64_t> kClosedGate{CCLog::kGateClosed};

}  // namespace

CCNamedLog::CCNamedLog(std::shared_ptr<CCLog> log, std::wstring tag)
    : log_(std::move(log)),
      tag_(tag.substr(0, WholeCharacterPrefix(tag, kMaxTagLength))),
      narrow_tag_(WideToAnsi(tag_)),
      gate_(log_ ? &log_->gate() : &kClosedGate) {}

void CCNamedLog::Write(unsigned level, const char* file, const char* func, int line,
                       std::string_view message) const {
  WriteAs(level, file, QualifiedFunctionName(func ? func : "", true), line, message);
}

void CCNamedLog::WriteAs(unsigned level, const char* file, std::string_view function_name, int line,
                         std::string_view message) const {
  if (!log_) return;
  try {
    log_->WriteLine(CCLog::kToFile, narrow_tag_, level, file ? file : "", function_name, line,
                    message);
  } catch (...) {
    // Logging never fails its caller.
  }
}

namespace {

// Process-wide: the "GLOB" log is for what has no owner to hand it a log
// (the exported functions before a handle is found, the design's routines
// that only say whether to log).
struct GlobalSlot {
  std::mutex mu;
  std::shared_ptr<CCNamedLog> log = std::make_shared<CCNamedLog>(nullptr, L"GLOB");
};

// The slot outlives every static destructor that may still log; it is built
// in place and never destroyed.
class ImmortalSlot {
 public:
  ImmortalSlot() { ::new (static_cast<void*>(storage_)) GlobalSlot(); }
  GlobalSlot& get() noexcept { return *std::launder(reinterpret_cast<GlobalSlot*>(storage_)); }

 private:
  alignas(GlobalSlot) unsigned char storage_[sizeof(GlobalSlot)];
};

// At unload the current global log's queue is written and its file closed;
// later lines through it are dropped. Inside the operating system's detach
// (Windows) no lock is waited for: at the process's end the file stays open
// for the system to close.
struct ExitCloser {
  ~ExitCloser();
};

// Named logs whose last reference a thread's end held. Destroying one closes
// its file, which waits for the log's locks, and at a Windows thread's end
// (under the loader lock) nothing may wait: the thread hands it on here, and
// the next SetGlobalNamedLog or the unload ends it. Pushed without a lock.
struct Retired {
  std::shared_ptr<CCNamedLog> log;
  Retired* next = nullptr;
};
std::atomic<Retired*> g_retired{nullptr};

void Retire(std::shared_ptr<CCNamedLog>& log) noexcept {
  Retired* r = new (std::nothrow) Retired{};
  if (r == nullptr) return;  // the caller drops it
  r->log = std::move(log);
  r->next = g_retired.load(std::memory_order_relaxed);
  while (!g_retired.compare_exchange_weak(r->next, r, std::memory_order_release,
                                          std::memory_order_relaxed)) {
  }
}

// Ends the retired logs (outside any detach).
void EndRetired() {
  Retired* r = g_retired.exchange(nullptr, std::memory_order_acquire);
  while (r != nullptr) {
    Retired* next = r->next;
    delete r;
    r = next;
  }
}

GlobalSlot& Global() {
  static ImmortalSlot slot;
  static ExitCloser closer;
  return slot.get();
}

ExitCloser::~ExitCloser() {
  GlobalSlot& g = Global();
  const ModuleUnload unload = CurrentModuleUnload();
  if (unload != ModuleUnload::kNone) {
    // The slot keeps its log alive: no reference is taken or dropped here.
    std::unique_lock<std::mutex> l(g.mu, std::try_to_lock);
    if (l.owns_lock() && g.log && g.log->log()) {
      g.log->log()->FlushWithoutWaiting(unload == ModuleUnload::kLibraryDetach);
    }
    // Retired logs are left to the system too, their queues written if
    // that needs no wait.
    for (Retired* r = g_retired.load(std::memory_order_acquire); r != nullptr; r = r->next) {
      r->log->log()->FlushWithoutWaiting(unload == ModuleUnload::kLibraryDetach);
    }
    return;
  }
  EndRetired();
  std::shared_ptr<CCNamedLog> current;
  {
    std::lock_guard<std::mutex> l(g.mu);
    current = g.log;
  }
  if (current && current->log()) current->log()->Close();
}

}  // namespace

namespace log_detail {

// Runs at the thread's end: only the last reference to a named log that
// writes somewhere is handed on, every other is dropped here.
ThreadGlobalLog::~ThreadGlobalLog() {
  if (log.use_count() == 1 && log->log()) Retire(log);
}

const std::shared_ptr<CCNamedLog>& RefreshGlobalNamedLog() {
  GlobalSlot& g = Global();
  ThreadGlobalLog* mine = ThreadKept<ThreadGlobalLog>::Get();
  if (mine == nullptr) return g.log;  // thread (or process) teardown
  std::shared_ptr<CCNamedLog> stale;  // dropped after the lock
  std::lock_guard<std::mutex> l(g.mu);
  stale = std::move(mine->log);
  mine->log = g.log;
  mine->generation = g_global_generation.load(std::memory_order_relaxed);
  return mine->log;
}

}  // namespace log_detail

void SetGlobalNamedLog(std::shared_ptr<CCNamedLog> log) {
  if (!log) return;
  std::shared_ptr<CCNamedLog> previous;
  {
    GlobalSlot& g = Global();
    std::lock_guard<std::mutex> l(g.mu);
    previous = std::move(g.log);
    g.log = std::move(log);
    log_detail::g_global_generation.fetch_add(1, std::memory_order_release);
  }
  if (previous && previous->log()) previous->log()->Flush(0);
  EndRetired();
}

}  // namespace corvane::vantor
