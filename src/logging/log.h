// The logger front end every class writes through.
//
// Message sites use VT_LOG(named_log, VT_INFO, "text {0} {1}", a, b). The macro
// tests the level (and that the line can go somewhere) before it formats
// anything, so a suppressed message costs a few field reads. Placeholders are
// positional ({0}, {1}, ...); integers print in decimal, booleans as True and
// False; narrow text is UTF-8, wide text (std::wstring, const wchar_t*) and
// std::filesystem::path are accepted too.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "logging/log_format.h"
#include "platform/thread_kept.h"

namespace corvane::vantor {

enum : unsigned {
  VT_TRACE = 0,
  VT_DEBUG = 1,
  VT_INFO = 2,
  VT_WARN = 3,
  VT_ERROR = 4,
  VT_FATAL = 5,
};

class CCLog;

// A view of the process-wide CCLog that stamps each line with a module tag
// ("GLOB", "FILE", "BHVR", ...). A named log over no CCLog writes nothing.
class CCNamedLog {
 public:
  static constexpr size_t kMaxTagLength = 259;

  CCNamedLog(std::shared_ptr<CCLog> log, std::wstring tag);

  // True when a line at `level` would be written somewhere: logging is on,
  // LogLevel <= level, and the log file is open or standard output is on.
  bool IsLevelEnabled(unsigned level) const noexcept {
    return level >= gate_->load(std::memory_order_relaxed);
  }

  // Writes one already formatted message (UTF-8). `func` is
  // __PRETTY_FUNCTION__ (or a plain name); the line shows the qualified
  // function name taken from it, without the leading "corvane::vantor::".
  void Write(unsigned level, const char* file, const char* func, int line,
             std::string_view message) const;

  // As Write, but `function_name` is shown exactly as given.
  void WriteAs(unsigned level, const char* file, std::string_view function_name, int line,
               std::string_view message) const;

  const std::shared_ptr<CCLog>& log() const noexcept { return log_; }
  const std::wstring& tag() const noexcept { return tag_; }

 private:
  std::shared_ptr<CCLog> log_;
  std::wstring tag_;
  std::string narrow_tag_;  // in the ANSI codeset
  const std::atomic<uint64_t>* gate_;
};

// Base class of the classes that keep their named log beyond a call (services,
// workers, connections, caches): each holds a share, so the log lives as long
// as they do. Code that only borrows a log for a call, or an object that lives
// within one, takes a `const CCNamedLog&` instead, or a `const CCNamedLog*`
// where there may be no log, and takes no share.
class CommonLogger {
 public:
  explicit CommonLogger(std::shared_ptr<CCNamedLog> logger) : logger_(std::move(logger)) {}
  const std::shared_ptr<CCNamedLog>& Logger() const noexcept { return logger_; }

 protected:
  std::shared_ptr<CCNamedLog> logger_;
};

// The process-wide "GLOB" named log used by code without a named log of its
// own. Never null: before set-up it is a log that writes nowhere. The
// reference is to a per-thread copy that stays valid for the thread's life;
// a later call may refresh it after SetGlobalNamedLog.
inline const std::shared_ptr<CCNamedLog>& GlobalNamedLog();
// Replaces it (null is ignored). Lines still queued in the previous log's
// CCLog are written first.
void SetGlobalNamedLog(std::shared_ptr<CCNamedLog> log);

namespace log_detail {
// Moved on by SetGlobalNamedLog; each thread keeps the global named log with
// the generation it was read at.
inline constinit std::atomic<uint64_t> g_global_generation{1};
// This thread's copy, reached with one thread-local access.
struct ThreadGlobalLog {
  uint64_t generation = 0;
  std::shared_ptr<CCNamedLog> log;
  ~ThreadGlobalLog();
};
const std::shared_ptr<CCNamedLog>& RefreshGlobalNamedLog();

inline bool Enabled(const CCNamedLog& l, unsigned level) { return l.IsLevelEnabled(level); }
inline bool Enabled(const CCNamedLog* l, unsigned level) { return l && l->IsLevelEnabled(level); }
inline bool Enabled(const std::shared_ptr<CCNamedLog>& l, unsigned level) {
  return l && l->IsLevelEnabled(level);
}
inline const CCNamedLog* Get(const CCNamedLog& l) { return &l; }
inline const CCNamedLog* Get(const CCNamedLog* l) { return l; }
inline const CCNamedLog* Get(const std::shared_ptr<CCNamedLog>& l) { return l.get(); }
}  // namespace log_detail

inline const std::shared_ptr<CCNamedLog>& GlobalNamedLog() {
  const log_detail::ThreadGlobalLog* mine = ThreadKept<log_detail::ThreadGlobalLog>::Find();
  if (mine != nullptr && mine->generation == log_detail::g_global_generation.load(
                                                 std::memory_order_acquire)) [[likely]] {
    return mine->log;
  }
  return log_detail::RefreshGlobalNamedLog();
}

}  // namespace corvane::vantor

// The message is formatted before the named log is read again, so a global
// named log refreshed while the arguments are evaluated is never used stale.
#define VT_LOG(named_log, level, ...)                                                   \
  do {                                                                                  \
    const auto& vt_log_ref_ = (named_log);                                              \
    if (::corvane::vantor::log_detail::Enabled(vt_log_ref_, (level))) {                 \
      const std::string vt_log_msg_ = ::corvane::vantor::FormatLogMessage(__VA_ARGS__); \
      ::corvane::vantor::log_detail::Get(vt_log_ref_)                                   \
          ->Write((level), __FILE__, __PRETTY_FUNCTION__, __LINE__, vt_log_msg_);       \
    }                                                                                   \
  } while (0)
