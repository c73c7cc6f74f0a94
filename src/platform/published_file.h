// Files written for other programs to read (a monitor's text file, for
// instance): replaced whole, so a reader sees the old contents or the new,
// never a part.
#pragma once

#include <string>
#include <string_view>
#include <system_error>

#include "platform/native_file_io.h"

namespace corvane::vantor {

// Replaces `path` with `bytes`: writes them to a new temporary file beside it
// ("<path>.<token>.tmp", created exclusively, readable by everyone and
// writable by its owner only, whatever the umask), flushes it and renames it
// over `path`. A temporary file a writer that died left there is removed
// first. Returns no error, or the first OS error; on failure `path` keeps
// its former contents and no temporary file stays.
std::error_code PublishFile(const std::string& path, std::string_view bytes);

// The steps of PublishFile each platform takes its own way. Gives the open
// temporary file (private, as unique files are made) its published access:
// readable by everyone, writable by its owner (CreationAccess::
// kReadableByOthers).
std::error_code OsMakeReadableByOthers(OsFileHandle file);
// Removes the temporary file `path`, open as `file`, after a failure.
void OsDiscardTemporaryFile(OsFileHandle file, const std::string& path) noexcept;

}  // namespace corvane::vantor
