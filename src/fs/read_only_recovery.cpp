#include "fs/read_only_recovery.h"

#include <optional>

#include <fmt/printf.h>

#include "logging/log.h"
#include "platform/code_page.h"
#include "platform/file_ops.h"
#include "platform/native_file_io.h"

namespace corvane::vantor {
namespace {

// Where the routines report: the "RRON" log or the debug output.
class Reporter {
 public:
  // The "RRON" log writes to the file of `owner`'s log.
  explicit Reporter(const CCNamedLog* owner) {
    if (owner) log_.emplace(owner->log(), L"RRON");
  }
  // The design's routines say only whether to log, not where: the process's
  // log is the only one they can reach.
  explicit Reporter(bool logging) : Reporter(logging ? GlobalNamedLog().get() : nullptr) {}
  // `logged` goes to the log at `level`; `plain` to the debug output.
  void Report(unsigned level, const std::string& logged, const std::string& plain) const {
    if (log_) {
      VT_LOG(*log_, level, "{0}", logged);
    } else {
      WriteDebugOutput(plain);
    }
  }

 private:
  std::optional<CCNamedLog> log_;
};

// Steps shared by both routines: existence, then the attribute recovery. The
// mode is examined and changed only through a descriptor opened without
// following a symbolic link: a link at the path, or a special file, is left
// as it is.
KRDStatus RecoverAttributes(const std::wstring& path, const Reporter& reporter, bool* exists) {
  const std::string narrow = WideToUtf8(path);
  std::error_code error;
  const OwnerWriteRecovery outcome = RecoverOwnerWrite(narrow, &error);
  *exists = outcome != OwnerWriteRecovery::kMissing;
  switch (outcome) {
    case OwnerWriteRecovery::kMissing:
    case OwnerWriteRecovery::kWritable:
      return KRD_OK;
    case OwnerWriteRecovery::kNotRegularFile:
      reporter.Report(VT_WARN,
                      fmt::sprintf("%s is a symbolic link or not a regular file: its mode is "
                                   "left alone",
                                   narrow),
                      "not a regular file: mode left alone");
      return KRD_SYSTEM_ERROR;
    case OwnerWriteRecovery::kNotOwn:
      reporter.Report(VT_WARN,
                      fmt::sprintf("%s belongs to another user or has other names: its mode "
                                   "is left alone",
                                   narrow),
                      "not this user's file alone: mode left alone");
      return KRD_SYSTEM_ERROR;
    case OwnerWriteRecovery::kNotExamined: {
      const std::string text = "tbasic_filesystem_error (" + narrow + ") failed:" + error.message();
      reporter.Report(VT_WARN, fmt::sprintf("exists failed. msg:%s ", text), text);
      return KRD_SYSTEM_ERROR;
    }
    case OwnerWriteRecovery::kFailed:
    case OwnerWriteRecovery::kRecovered:
      break;
  }
  reporter.Report(VT_WARN, fmt::sprintf("%s is read-only. Try to recover", narrow),
                  "read-only. Try to recover");
  if (outcome == OwnerWriteRecovery::kFailed) {
    reporter.Report(VT_ERROR,
                    fmt::sprintf("%s recover to normal attributes failed. Err:%u", narrow,
                                 static_cast<unsigned>(error.value())),
                    "recover to normal attributes failed.");
    return KRD_SYSTEM_ERROR;
  }
  reporter.Report(VT_ERROR, fmt::sprintf("%s recover to normal attributes success. ", narrow),
                  "recover to normal attributes success.");
  return KRD_OK;
}

}  // namespace

void RecoverReadOnlyToNormal(const std::wstring& path, bool logging) {
  try {
    bool exists = false;
    RecoverAttributes(path, Reporter(logging), &exists);
  } catch (const std::exception&) {
    // Best effort: the caller goes on and meets any problem when it writes.
  }
}

}  // namespace corvane::vantor

namespace corvane::krd {

namespace {

corvane::vantor::KRDStatus Recover(const std::wstring& path, bool open_test,
                                   const corvane::vantor::Reporter& reporter) {
  using namespace corvane::vantor;
  bool exists = false;
  KRDStatus status = RecoverAttributes(path, reporter, &exists);
  if (!exists || !open_test) return status;
  return ProbeReadWrite(WideToUtf8(path)) ? KRD_OPEN_FAIL : KRD_OK;
}

}  // namespace

corvane::vantor::KRDStatus _RecoverReadOnlyToNormal(const std::wstring& path, bool open_test,
                                                    bool logging) {
  try {
    return Recover(path, open_test, corvane::vantor::Reporter(logging));
  } catch (const std::exception&) {
    return corvane::vantor::KRD_SYSTEM_ERROR;
  }
}

corvane::vantor::KRDStatus _RecoverReadOnlyToNormal(const std::wstring& path, bool open_test,
                                                    const corvane::vantor::CCNamedLog* log) {
  try {
    return Recover(path, open_test, corvane::vantor::Reporter(log));
  } catch (const std::exception&) {
    return corvane::vantor::KRD_SYSTEM_ERROR;
  }
}

}  // namespace corvane::krd
