// POSIX file calls the file-system facade needs beyond std::filesystem.
#pragma once

#include <cstdint>
#include <string>

namespace corvane::vantor {

// access(2) on a narrow path. Returns 0 or the errno value.
int AccessPath(const std::string& path, int mode);

// Which step of CreateNewFileOfSize failed.
enum class SizedFileStep { kNone, kOpen, kSeek, kWrite, kClose };

struct SizedFileResult {
  SizedFileStep failed = SizedFileStep::kNone;
  int error = 0;  // errno of the failed step
};

// Creates a new file (it must not exist yet) with permission bits `mode` and
// makes it `size` bytes long, all zeros, by writing its last byte.
SizedFileResult CreateNewFileOfSize(const std::string& path, uint64_t size, int mode);

// Creates a fresh folder only the caller's user can enter (mode 0700) whose
// name is `prefix` followed by six random characters, inside `parent`.
// Returns 0 or the errno value; `out` receives the folder's path.
int MakePrivateFolder(const std::string& parent, const std::string& prefix, std::string* out);

// Writes a diagnostic line where a debugger or the system log can see it; used
// by code that runs before (or without) the log file.
void WriteDebugOutput(const std::string& text);

}  // namespace corvane::vantor
