// Files written for other programs to read (a monitor's text file, for
// instance): replaced whole, so a reader sees the old contents or the new,
// never a part.
#pragma once

#include <string>
#include <string_view>
#include <system_error>

namespace corvane::vantor {

// Replaces `path` with `bytes`: writes them to a new temporary file beside it
// ("<path>.<token>.tmp", created exclusively, readable by everyone and
// writable by its owner only, whatever the umask), flushes it and renames it
// over `path`. A temporary file a writer that died left there is removed
// first. Returns no error, or the first OS error; on failure `path` keeps
// its former contents and no temporary file stays.
std::error_code PublishFile(const std::string& path, std::string_view bytes);

}  // namespace corvane::vantor
