// Files the log appends to, in folders other users may be able to write to:
// never opened through a symbolic link, anything but a regular file owned by
// the effective user (or root) refused, new files created with an explicit
// mode whatever the umask.
#pragma once

#include <cstdio>
#include <string>
#include <system_error>

namespace corvane::vantor {

enum class AppendOpen {
  kOpened,        // opened; created when it was missing
  kNotRegular,    // a symbolic link, folder, pipe or device sits at the path
  kForeignOwner,  // a regular file of another user (not root) sits at the path
  kFailed,        // it could neither be opened nor created (see error)
};

struct AppendStream {
  AppendOpen outcome = AppendOpen::kFailed;
  std::FILE* stream = nullptr;  // the caller closes it (fclose)
  bool created = false;
  std::error_code error;
};

// Opens `path` for appending (O_APPEND, close-on-exec), creating it with
// `mode` when it is missing.
AppendStream OpenAppendStream(const std::string& path, unsigned mode);

// Adds write permission for the owner to the regular file at `path`, through
// a descriptor opened without following a symbolic link. A path that is not a
// regular file gives std::errc::invalid_argument.
std::error_code AddOwnerWrite(const std::string& path);

}  // namespace corvane::vantor
