/*
 * Opens a settings file without following a link, judges it, and reads it whole within a size
 * limit. ReadConfigFile passes the opened file through CheckHandle and then ReadBounded, and the
 * first refusal ends the work with its verdict and details. Judging and reading share one handle,
 * so a file swapped in at the path meanwhile is not read in place of the judged one.
 */
#include "platform/config_file_read.h"

#include "platform/win32/file_trust.h"
#include "platform/win32/win_file.h"

namespace corvane::vantor {
namespace {

using win32::FoundKind;

ConfigFileResult Refused(ConfigFileVerdict verdict, std::error_code error = {}) {
  ConfigFileResult r;
  r.verdict = verdict;
  r.error = error;
  return r;
}

ConfigFileResult CheckHandle(const win32::OpenedFile& opened) {
  // Tested before the general kind check, which would otherwise report a link as merely not
  // regular.
  if (opened.kind == FoundKind::kReparse) return Refused(ConfigFileVerdict::kSymlink);
  if (opened.kind != FoundKind::kRegular) return Refused(ConfigFileVerdict::kNotRegular);
  const win32::TrustVerdict trust =
      win32::JudgeOpenFile(opened.handle.get(), win32::TrustRule::kSettings);
  if (trust.trust == win32::Trust::kForeignOwner) {
    ConfigFileResult r = Refused(ConfigFileVerdict::kForeignOwner);
    r.owner = trust.owner;
    return r;
  }
  if (trust.trust == win32::Trust::kWritableByOthers) {
    ConfigFileResult r = Refused(ConfigFileVerdict::kWritableByOthers);
    r.writers = trust.writers;
    return r;
  }
  // The size comes in two 32-bit halves; the high one is widened before the shift, so high 1 and
  // low 0 give 4294967296.
  const uint64_t size =
      (static_cast<uint64_t>(opened.info.nFileSizeHigh) << 32) | opened.info.nFileSizeLow;
  if (size > kMaxConfigFileBytes) return Refused(ConfigFileVerdict::kTooLarge);
  return {};
}

// Reads until the end or until more than the limit has come, so a file that
// grew after the size check is still refused.
ConfigFileResult ReadBounded(HANDLE file, std::string* bytes) {
  std::string data;
  char chunk[16384];
  // A file of exactly the limit gets one more read, which finds the end and lets it pass; one
  // extra byte ends the loop and is refused. The buffer exceeds the limit by at most one chunk.
  while (data.size() <= kMaxConfigFileBytes) {
    DWORD n = 0;
    if (!::ReadFile(file, chunk, sizeof chunk, &n, nullptr)) {
      if (::GetLastError() == ERROR_HANDLE_EOF) break;
      return Refused(ConfigFileVerdict::kReadError, win32::LastWindowsError());
    }
    if (n == 0) break;
    data.append(chunk, n);
  }
  if (data.size() > kMaxConfigFileBytes) return Refused(ConfigFileVerdict::kTooLarge);
  *bytes = std::move(data);
  return {};
}

}  // namespace

ConfigFileResult ReadConfigFile(const std::string& path, std::string* bytes) {
  // Cleared up front, and filled only after a complete read, so every refusal leaves it empty.
  if (bytes) bytes->clear();
  win32::OpenRequest request;
  request.access = GENERIC_READ | READ_CONTROL;
  // Write sharing is left out, so the open fails while someone holds the file for writing;
  // renaming or deleting it stays possible.
  request.share = FILE_SHARE_READ | FILE_SHARE_DELETE;
  win32::OpenedFile opened;
  if (const std::error_code error = win32::OpenNoFollow(path, request, &opened)) {
    const auto code = static_cast<DWORD>(error.value());
    if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND) {
      return Refused(ConfigFileVerdict::kMissing, error);
    }
    return Refused(ConfigFileVerdict::kCannotOpen, error);
  }
  const ConfigFileResult checked = CheckHandle(opened);
  // A null `bytes` asks for the checks alone.
  if (checked.verdict != ConfigFileVerdict::kOk || bytes == nullptr) return checked;
  return ReadBounded(opened.handle.get(), bytes);
}

}  // namespace corvane::vantor
