// Files the log appends to, in folders other users may be able to write to:
// never opened through a symbolic link (Windows: any reparse point), anything
// but a regular file owned by this process's user (or root; on Windows SYSTEM
// or the Administrators group) refused, new files created with an explicit
// access (mode bits whatever the umask; a security descriptor on Windows).
// Paths are UTF-8 text.
#pragma once

#include <cstdio>
#include <string>
#include <system_error>

#include "platform/creation_access.h"

namespace corvane::vantor {

enum class AppendOpen {
  kOpened,        // opened; created when it was missing
  kNotRegular,    // a symbolic link, reparse point, folder, pipe or device sits at the path
  kForeignOwner,  // a regular file of another user (not root) sits at the path
  kFailed,        // it could neither be opened nor created (see error)
};

struct AppendStream {
  AppendOpen outcome = AppendOpen::kFailed;
  std::FILE* stream = nullptr;  // the caller closes it (fclose)
  bool created = false;
  std::error_code error;
};

// Opens `path` for appending (every write lands at the end, also with other
// writers; binary, so the bytes written are the bytes stored; not inherited
// by child processes), creating it with `access` when it is missing.
AppendStream OpenAppendStream(const std::string& path, CreationAccess access);

// Makes the regular file at `path` writable by its owner again (POSIX: adds
// the owner's write bit; Windows: clears the read-only attribute), through a
// handle opened without following a link. A path that is not a regular file
// gives std::errc::invalid_argument.
std::error_code AddOwnerWrite(const std::string& path);

}  // namespace corvane::vantor
