#include "platform/published_file.h"

#include "platform/unique_file.h"

namespace corvane::vantor {

std::error_code PublishFile(const std::string& path, std::string_view bytes) {
  constexpr const char* kSuffix = ".tmp";
  constexpr int64_t kAbandonedAfterSeconds = 60;
  OsRemoveAbandonedFiles(path, kSuffix, kAbandonedAfterSeconds);
  std::string temp;
  std::error_code ec;
  const OsFileHandle file = OsCreateUniqueFile(path, kSuffix, &temp, &ec);
  if (file == kInvalidOsFile) return ec;
  size_t done = 0;
  ec = OsMakeReadableByOthers(file);
  bool ok = !ec;
  ok = ok && OsWriteAt(file, bytes.data(), bytes.size(), 0, &done, &ec);
  ok = ok && OsFlushToDisk(file, &ec);
  // Renamed while its lock is held, so no other writer takes it for a
  // leftover meanwhile.
  ok = ok && OsReplaceFile(temp, path, &ec);
  if (!ok) OsDiscardTemporaryFile(file, temp);
  OsCloseFile(file);
  return ok ? std::error_code() : ec;
}

}  // namespace corvane::vantor
