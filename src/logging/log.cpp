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
    return;
  }
  std::shared_ptr<CCNamedLog> current;
  {
    std::lock_guard<std::mutex> l(g.mu);
    current = g.log;
  }
  if (current && current->log()) current->log()->Close();
}

// This thread's reference to the global named log.
thread_local bool t_cache_gone = false;  // set once the cache below is destroyed
struct ThreadCache {
  std::shared_ptr<CCNamedLog> log;
  ~ThreadCache() {
    t_cache_gone = true;
    log_detail::t_global = {};  // never current again
  }
};

}  // namespace

namespace log_detail {

const std::shared_ptr<CCNamedLog>& RefreshGlobalNamedLog() {
  GlobalSlot& g = Global();
  if (t_cache_gone) return g.log;  // thread (or process) teardown
  thread_local ThreadCache cache;
  std::lock_guard<std::mutex> l(g.mu);
  cache.log = g.log;
  t_global = {g_global_generation.load(std::memory_order_relaxed), &cache.log};
  return cache.log;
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
}

}  // namespace corvane::vantor
