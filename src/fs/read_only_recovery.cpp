#include "fs/read_only_recovery.h"

#include <filesystem>
#include <fstream>
#include <memory>

#include <fmt/printf.h>

#include "fs/native_path.h"
#include "logging/log.h"
#include "platform/code_page.h"
#include "platform/file_ops.h"

namespace corvane::vantor {
namespace {

namespace fs = std::filesystem;

// Where the routines report: the "RRON" log or the debug output.
class Reporter {
 public:
  explicit Reporter(bool logging) {
    if (logging) log_ = std::make_shared<CCNamedLog>(GlobalNamedLog()->log(), L"RRON");
  }
  // `logged` goes to the log at `level`; `plain` to the debug output.
  void Report(unsigned level, const std::string& logged, const std::string& plain) const {
    if (log_) {
      VT_LOG(log_, level, "{0}", logged);
    } else {
      WriteDebugOutput(plain);
    }
  }

 private:
  std::shared_ptr<CCNamedLog> log_;
};

// Steps shared by both routines: existence, then the attribute recovery.
KRDStatus RecoverAttributes(const std::wstring& path, const Reporter& reporter, bool* exists) {
  const std::string narrow = WideToUtf8(path);
  const fs::path native = FileSystem::NativePath(path);
  *exists = false;
  try {
    *exists = fs::exists(native);
  } catch (const fs::filesystem_error& e) {
    const std::string text = "tbasic_filesystem_error (" + narrow + ") failed:" + e.what();
    reporter.Report(VT_WARN, fmt::sprintf("exists failed. msg:%s ", text), text);
    return KRD_SYSTEM_ERROR;
  }
  if (!*exists) return KRD_OK;

  std::error_code ec;
  const fs::file_status st = fs::status(native, ec);
  if (!ec && (st.permissions() & fs::perms::owner_write) != fs::perms::none) return KRD_OK;

  reporter.Report(VT_WARN, fmt::sprintf("%s is read-only. Try to recover", narrow),
                  "read-only. Try to recover");
  fs::permissions(native, fs::perms::owner_write, fs::perm_options::add, ec);
  if (ec) {
    reporter.Report(VT_ERROR,
                    fmt::sprintf("%s recover to normal attributes failed. Err:%u", narrow,
                                 static_cast<unsigned>(ec.value())),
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

corvane::vantor::KRDStatus _RecoverReadOnlyToNormal(const std::wstring& path, bool open_test,
                                                    bool logging) {
  using namespace corvane::vantor;
  try {
    bool exists = false;
    KRDStatus status = RecoverAttributes(path, Reporter(logging), &exists);
    if (!exists || !open_test) return status;
    std::fstream probe(FileSystem::NativePath(path), std::ios::in | std::ios::out | std::ios::binary);
    return probe.is_open() ? KRD_OK : KRD_OPEN_FAIL;
  } catch (const std::exception&) {
    return KRD_SYSTEM_ERROR;
  }
}

}  // namespace corvane::krd
