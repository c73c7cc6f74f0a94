// CCLog: settings, line composition, routing and the logger's own diagnostics.
#include "logging/cc_log.h"

#include <cerrno>
#include <cstdarg>
#include <cstring>
#include <cwchar>

#include "common/wide_text.h"
#include "logging/log_line.h"
#include "platform/code_page.h"
#include "platform/path_text.h"
#include "platform/pid_cache.h"
#include "platform/process_info.h"
#include "platform/syslog_output.h"
#include "platform/thread_kept.h"

namespace corvane::vantor {
namespace {

// Counted in wide characters by Log, before conversion, but in bytes by WriteLine.
constexpr size_t kMaxMessageChars = 49151;
constexpr size_t kDiagnosticBytes = 4096;
constexpr const char* kDiagnosticTag = "TLOG";

// Levels 0 to 2 map to info, 3 to warning, 4 and above to error.
SyslogSeverity SeverityOf(unsigned level) {
  if (level >= 4) return SyslogSeverity::kError;
  if (level == 3) return SyslogSeverity::kWarning;
  return SyslogSeverity::kInfo;
}

}  // namespace

CCLog::CCLog(const std::wstring& ini_path, bool initialize_output) {
  if (ini_path.empty()) return;
  file_name_ = kLogFileName;
  if (!ReadLogSettings(PathToUtf8(WideToPath(ini_path)), settings_)) return;
  settings_read_ = true;
  if (settings_.folder.size() >= kPathBufferBytes) {
    Diagnose(kDiagnosticTag, 4, "copy log folder path failed, err: %d", ERANGE);
    settings_.folder.clear();
  }
  if (initialize_output) InitializeOutput();
  MutexLock l(mu_);
  UpdateGate();
}

CCLog::~CCLog() { Close(); }

void CCLog::Log(unsigned destination, std::wstring_view tag, unsigned level, std::wstring_view file,
                std::wstring_view function, int line, const wchar_t* format, ...) {
  try {
    std::wstring message(kMaxMessageChars + 1, L'\0');
    if (format) {
      va_list args;
      va_start(args, format);
      std::vswprintf(message.data(), message.size(), format, args);
      va_end(args);
      message[kMaxMessageChars] = L'\0';
    }
    message.resize(std::wcslen(message.c_str()));
    // A message cut at the limit ends in whole characters only.
    if (message.size() == kMaxMessageChars && IsHighSurrogate(message.back())) message.pop_back();
    ComposeAndRoute(destination, WideToAnsi(tag), level, WideToAnsi(file), WideToAnsi(function),
                    line, WideToAnsi(message));
  } catch (...) {
    // A line that cannot be composed is dropped.
  }
}

void CCLog::WriteLine(unsigned destination, std::string_view tag, unsigned level,
                      std::string_view file, std::string_view function, int line,
                      std::string_view message) {
  if (message.size() > kMaxMessageChars) message = message.substr(0, kMaxMessageChars);
  // Shortened before the ASCII test, so a folder with other characters does not force a
  // conversion.
  file = SourceBaseName(file);
  if (IsPlainAscii(message) && IsPlainAscii(function) && IsPlainAscii(file)) {
    ComposeAndRoute(destination, tag, level, file, function, line, message);
    return;
  }
  // The converted strings are temporaries that live until the call returns, which is as long as
  // the views into them are needed.
  ComposeAndRoute(destination, tag, level, Utf8ToAnsi(file), Utf8ToAnsi(function), line,
                  Utf8ToAnsi(message));
}

namespace {
struct LineText {
  std::string text;
};
}  // namespace

void CCLog::ComposeAndRoute(unsigned destination, std::string_view tag, unsigned level,
                            std::string_view file, std::string_view function, int line,
                            std::string_view ansi_message) {
  LogTimeStamp stamp;
  MakeLogTimeStamp(stamp);
  LogLineFields f;
  f.stamp = stamp.view();
  f.pid = CachedProcessId();
  f.tid = static_cast<int64_t>(CurrentThreadId());
  f.tag = tag;
  f.level = level;
  f.file = SourceBaseName(file);
  f.line = line;
  f.function = function;
  f.message = ansi_message;
  // The per-thread buffer is gone once this thread's thread_local objects are
  // destroyed (the registry logs from static destructors at unload).
  std::string fallback;
  LineText* line_text = ThreadKept<LineText>::Get();
  std::string& text = line_text != nullptr ? line_text->text : fallback;
  ComposeLogLine(f, text);

  if (settings_.std_output) std::fwrite(text.data(), 1, text.size(), stdout);
  if (destination == kToFile || destination == kToFileAndDebugger) ToFile(text);
  if (destination == kToDebugger || destination == kToFileAndDebugger) {
    WriteSyslog(SeverityOf(level), text);
  }
}

// Goes to the console and syslog but not through ToFile, so trouble with the log file can be
// reported without writing to that file. Text beyond kDiagnosticBytes - 1 bytes is cut.
void CCLog::Diagnose(const char* tag, unsigned level, const char* format, ...) {
  if (!settings_.std_output && !settings_.sys_output) return;
  char message[kDiagnosticBytes];
  va_list args;
  va_start(args, format);
  std::vsnprintf(message, sizeof(message), format, args);
  va_end(args);

  LogTimeStamp stamp;
  MakeLogTimeStamp(stamp);
  LogLineFields f;
  f.stamp = stamp.view();
  f.pid = CachedProcessId();
  f.tid = static_cast<int64_t>(CurrentThreadId());
  f.tag = tag ? tag : kDiagnosticTag;
  f.level = level;
  f.file = SourceBaseName(__FILE__);
  f.line = 0;
  f.message = message;
  // A local string rather than the per-thread one, so a diagnostic raised while ComposeAndRoute
  // still uses its text cannot overwrite it.
  std::string line;
  ComposeLogLine(f, line);
  if (settings_.std_output) std::fwrite(line.data(), 1, line.size(), stdout);
  if (settings_.sys_output) WriteSyslog(SeverityOf(level), line);
}

// Call with mu_ held, and again whenever file_ or the settings change. A negative level counts as
// 0: -1 stores 0, 3 stores 3, and a disabled log or one with neither file nor console stores
// kGateClosed.
void CCLog::UpdateGate() {
  const bool reachable = settings_.enable && (file_ != nullptr || settings_.std_output);
  const uint64_t gate =
      reachable ? static_cast<uint64_t>(settings_.level < 0 ? 0 : settings_.level) : kGateClosed;
  // Relaxed order publishes the number alone; a thread that sees the new gate may conclude nothing
  // about other members.
  gate_.store(gate, std::memory_order_relaxed);
}

std::string CCLog::log_file_path() const {
  MutexLock l(mu_);
  return log_file_path_;
}

std::string CCLog::lock_file_path() const {
  MutexLock l(mu_);
  return lock_file_path_;
}

bool CCLog::file_open() const {
  MutexLock l(mu_);
  return file_ != nullptr;
}

size_t CCLog::queued_lines() const {
  MutexLock l(mu_);
  return queue_.size();
}

bool CCLog::uses_file_lock() const {
  MutexLock l(mu_);
  return use_file_lock_;
}

}  // namespace corvane::vantor
