/*
 * Opens a file's mode to readers other than its owner, and removes a temporary file by path,
 * ignoring failure.
 */
#include "platform/published_file.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>

namespace corvane::vantor {

std::error_code OsMakeReadableByOthers(OsFileHandle file) {
  if (::fchmod(file, 0644) == 0) return {};
  return {errno, std::system_category()};
}

void OsDiscardTemporaryFile(OsFileHandle, const std::string& path) noexcept {
  std::remove(path.c_str());
}

}  // namespace corvane::vantor
