// The process-wide log object: its settings, line composition and routing,
// and the shared log file with its write queue and rotation.
//
// Lines go to standard output (when enabled) and to the log file, where they
// are queued and written in batches of more than LogBuf lines. Every process
// that writes the same file takes turns through an exclusive lock on
// "VANTORLIB_ROLL.lck" in the temporary folder, which also makes sure that
// only one of several processes rotates an oversized file. The lock is waited
// for at most about a second; a lock file of another user is not used. The
// log and its backups are regular files only, never reached through a link.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <memory>
#include <string>
#include <string_view>

#include "common/thread_annotations.h"
#include "logging/log_settings.h"
#include "platform/lock_file.h"

namespace corvane::vantor {

class CCLog {
 public:
  // Destination selectors of Log.
  static constexpr unsigned kToFile = 0;
  static constexpr unsigned kToDebugger = 1;
  static constexpr unsigned kToFileAndDebugger = 2;

  // The gate value when no line can be written.
  static constexpr uint64_t kGateClosed = uint64_t{1} << 32;

  static constexpr const char* kLogFileName = "vantorlib_diagnostic.log";
  static constexpr const char* kLockFileName = "VANTORLIB_ROLL.lck";
  // Longest folder or file path kept, terminator included.
  static constexpr size_t kPathBufferBytes = 4096;

  // Reads the settings from the log INI file at `ini_path` (may be empty) and,
  // when `initialize_output` is set and the file was read, opens the log file.
  CCLog(const std::wstring& ini_path, bool initialize_output);
  ~CCLog();
  CCLog(const CCLog&) = delete;
  CCLog& operator=(const CCLog&) = delete;

  // Writes one line, without a level test. `format` is a wide printf format
  // (wide string arguments take %ls, narrow ones %s); the message is cut at
  // 49,151 characters.
  void Log(unsigned destination, std::wstring_view tag, unsigned level, std::wstring_view file,
           std::wstring_view function, int line, const wchar_t* format, ...);

  // Writes one line whose parts are narrow already: `tag` in the ANSI
  // codeset, `file` a source path, `function` the name to show, `message`
  // UTF-8. No level test.
  void WriteLine(unsigned destination, std::string_view tag, unsigned level, std::string_view file,
                 std::string_view function, int line, std::string_view message);

  // The logger's own diagnostics: to standard output and/or the system log as
  // the settings say, never to the log file, whatever the level settings.
  void Diagnose(const char* tag, unsigned level, const char* format, ...)
      __attribute__((format(printf, 4, 5)));

  // Works out the paths, ensures the lock file and opens the log file.
  bool InitializeOutput();

  // Writes the queued lines now when at least `threshold` are queued.
  bool Flush(unsigned threshold);

  // Writes what is queued and closes the log file.
  bool Close();

  // The same for the module's unload inside the operating system's detach
  // (platform/module_events.h): no lock is waited for, since its holder may
  // have been ended with the process or may wait for the loader itself. When
  // the log's own lock is busy nothing is written; when the cross-process
  // lock is, the lines are written without it. `close_file` closes the log
  // file after. False when the lines could not be written.
  bool FlushWithoutWaiting(bool close_file);
  // Around a fork: PrepareFork holds the log's locks, so that the child does
  // not inherit them held by a thread it does not have; AfterFork releases
  // them. In the child the lines queued by the parent are dropped (the
  // parent writes them). Outside the analysis: the locks are held from the
  // one call to the other.
  void PrepareFork() VT_NO_THREAD_SAFETY_ANALYSIS;
  void AfterFork(bool in_child) VT_NO_THREAD_SAFETY_ANALYSIS;

  // A line at `level` is worth composing when level >= gate (closed: never).
  const std::atomic<uint64_t>& gate() const noexcept { return gate_; }
  bool IsLevelEnabled(unsigned level) const noexcept {
    return level >= gate_.load(std::memory_order_relaxed);
  }

  bool enabled() const noexcept { return settings_.enable; }
  bool std_output() const noexcept { return settings_.std_output; }
  bool sys_output() const noexcept { return settings_.sys_output; }
  int32_t level() const noexcept { return settings_.level; }
  int32_t file_size_mib() const noexcept { return settings_.file_size_mib; }
  int32_t rotate_num() const noexcept { return settings_.rotate_num; }
  int32_t buf() const noexcept { return settings_.buf; }
  const std::string& folder() const noexcept { return settings_.folder; }
  bool settings_read() const noexcept { return settings_read_; }

  std::string log_file_path() const;
  std::string lock_file_path() const;
  bool file_open() const;
  size_t queued_lines() const;
  // False when the lock file was refused (not a regular file) and batches are
  // written without the cross-process lock.
  bool uses_file_lock() const;

 private:
  class CrossProcessLock;

  // Result of making sure the lock file is there.
  enum class LockReady { kYes, kWithoutFileLock, kNo };

  void ComposeAndRoute(unsigned destination, std::string_view tag, unsigned level,
                       std::string_view file, std::string_view function, int line,
                       std::string_view ansi_message);
  void ToFile(const std::string& line) VT_EXCLUDES(mu_);
  bool InitializeOutputLocked(bool lock_file_held) VT_REQUIRES(mu_);
  LockReady EnsureLockFileLocked() VT_REQUIRES(mu_);
  void RecoverReadOnlyLogFile() VT_REQUIRES(mu_);
  bool OpenLogFileLocked() VT_REQUIRES(mu_);
  bool WriteQueueLocked(bool discard_short_writes) VT_REQUIRES(mu_);
  void PopFront() VT_REQUIRES(mu_);
  bool Rotate() VT_REQUIRES(mu_);
  // Renames the backups and the current file; false when the current file
  // could not be moved aside (and must not be emptied).
  bool ShiftBackups() VT_REQUIRES(mu_);
  bool CloseLocked() VT_REQUIRES(mu_);
  void UpdateGate() VT_REQUIRES(mu_);
  void Emit(unsigned level, const std::string& line);

  // Fixed by the constructor, then read without a lock.
  LogSettings settings_;
  bool settings_read_ = false;
  std::string file_name_;

  mutable Mutex mu_;  // the file, the queue, the paths and rotation
  std::string log_file_path_ VT_GUARDED_BY(mu_);
  std::string lock_file_path_ VT_GUARDED_BY(mu_);
  bool use_file_lock_ VT_GUARDED_BY(mu_) = true;
  // The lock was not free for a whole wait; it is tried without waiting
  // until it is taken again.
  bool lock_stalled_ VT_GUARDED_BY(mu_) = false;
  bool backup_cap_reported_ VT_GUARDED_BY(mu_) = false;
  // An open descriptor on the lock file; opened and closed only under the
  // ProcessLockFileMutex() (see platform/lock_file.h).
  std::unique_ptr<PinnedLockFile> lock_pin_ VT_GUARDED_BY(mu_);
  std::FILE* file_ VT_GUARDED_BY(mu_) = nullptr;
  std::deque<std::string> queue_ VT_GUARDED_BY(mu_);
  size_t queued_bytes_ VT_GUARDED_BY(mu_) = 0;
  // The file's size when it was last read (-1: read it before the next
  // line). Reading it for every line would cost more than the line itself,
  // so it is read after each batch and whenever it plus the queued bytes
  // reaches the limit.
  int64_t size_seen_ VT_GUARDED_BY(mu_) = -1;
  // Not 0 while the file is over its limit and could not be moved aside: the
  // size at which the rotation is tried again.
  int64_t retry_rotation_at_ VT_GUARDED_BY(mu_) = 0;

  std::atomic<uint64_t> gate_{kGateClosed};
};

}  // namespace corvane::vantor
