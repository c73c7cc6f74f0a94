// The POSIX permission bits of each CreationAccess, and the descriptor behind
// an OsFileHandle.
#pragma once

#include <sys/types.h>

#include "platform/creation_access.h"
#include "platform/native_file_io.h"

namespace corvane::vantor {

inline mode_t FileModeFor(CreationAccess access) {
  return access == CreationAccess::kPrivate ? 0600 : 0644;
}

inline mode_t FolderModeFor(CreationAccess access) {
  return access == CreationAccess::kPrivate ? 0700 : 0755;
}

inline int Descriptor(OsFileHandle handle) { return static_cast<int>(handle); }

}  // namespace corvane::vantor
