#include "logging/log.h"

#include <algorithm>
#include <iterator>
#include <mutex>
#include <new>
#include <vector>

#include "common/thread_annotations.h"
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
  Mutex mu;
  // Changed under mu; read without it only at a thread's or the process's
  // teardown (RefreshGlobalNamedLog), so not annotated.
  std::shared_ptr<CCNamedLog> log = std::make_shared<CCNamedLog>(nullptr, L"GLOB");
  // Replaced logs that some thread's copy (log_detail::ThreadGlobalLog) may
  // still refer to, kept until none does: a thread's end then never drops
  // the last reference to a log that writes somewhere. Ending such a log
  // closes its file, which waits for the log's locks, and at a Windows
  // thread's end (under the loader lock) nothing may wait. A later
  // SetGlobalNamedLog ends those no copy refers to any more.
  std::vector<std::shared_ptr<CCNamedLog>> replaced VT_GUARDED_BY(mu);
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
    if (!g.mu.try_lock()) return;
    MutexLock l(g.mu, std::adopt_lock);
    const bool close_files = unload == ModuleUnload::kLibraryDetach;
    if (g.log && g.log->log()) g.log->log()->FlushWithoutWaiting(close_files);
    for (const auto& replaced : g.replaced) replaced->log()->FlushWithoutWaiting(close_files);
    return;
  }
  std::vector<std::shared_ptr<CCNamedLog>> open;
  {
    MutexLock l(g.mu);
    open = g.replaced;
    open.push_back(g.log);
  }
  for (const auto& log : open) {
    if (log && log->log()) log->log()->Close();
  }
}

}  // namespace

namespace log_detail {

// Runs at the thread's end; never ends a log that writes somewhere (see
// GlobalSlot::replaced).
ThreadGlobalLog::~ThreadGlobalLog() = default;

const std::shared_ptr<CCNamedLog>& RefreshGlobalNamedLog() {
  GlobalSlot& g = Global();
  ThreadGlobalLog* mine = ThreadKept<ThreadGlobalLog>::Get();
  if (mine == nullptr) return g.log;  // thread (or process) teardown
  std::shared_ptr<CCNamedLog> stale;  // dropped after the lock
  MutexLock l(g.mu);
  stale = std::move(mine->log);
  mine->log = g.log;
  mine->generation = g_global_generation.load(std::memory_order_relaxed);
  return mine->log;
}

}  // namespace log_detail

void SetGlobalNamedLog(std::shared_ptr<CCNamedLog> log) {
  if (!log) return;
  std::shared_ptr<CCNamedLog> previous;
  std::vector<std::shared_ptr<CCNamedLog>> unused;  // ended after the lock
  {
    GlobalSlot& g = Global();
    MutexLock l(g.mu);
    previous = std::move(g.log);
    g.log = std::move(log);
    log_detail::g_global_generation.fetch_add(1, std::memory_order_release);
    // Copies are taken under the lock from the slot only: from here on the
    // number of those referring to `previous` can only fall.
    if (previous && previous->log() && previous.use_count() > 1) g.replaced.push_back(previous);
    const auto still_used = std::partition(g.replaced.begin(), g.replaced.end(),
                                           [](const auto& r) { return r.use_count() == 1; });
    std::move(g.replaced.begin(), still_used, std::back_inserter(unused));
    g.replaced.erase(g.replaced.begin(), still_used);
  }
  if (previous && previous->log()) previous->log()->Flush(0);
}

}  // namespace corvane::vantor
