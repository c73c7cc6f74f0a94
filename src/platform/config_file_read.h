// Opening a configuration file that was found by name, so that what is read
// is what was checked: the file is opened without following a final symbolic
// link (Windows: any reparse point) and without blocking (a FIFO or a device
// never stalls the caller), and every check is made on the opened handle (no
// race between check and use).
//
// Whom a file must belong to: this process's user or the system's own
// administrators (POSIX: root; Windows: SYSTEM or the Administrators group).
// Who must not be able to write it: POSIX: group and others; Windows: Users,
// Authenticated Users and Everyone (read from the file's DACL).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <system_error>
#include <vector>

namespace corvane::vantor {

// The largest configuration file (INI file or CA bundle) the library reads.
inline constexpr size_t kMaxConfigFileBytes = size_t{1} << 20;

enum class ConfigFileVerdict {
  kOk,
  kMissing,           // no entry of that name
  kCannotOpen,        // the open failed for another reason (see `error`)
  kSymlink,           // the name is a symbolic link (Windows: a reparse point)
  kNotRegular,        // a folder, FIFO, socket or device
  kTooLarge,          // more than kMaxConfigFileBytes
  kForeignOwner,      // owned by someone who is neither this user nor an administrator
  kWritableByOthers,  // someone else may write it (see `writers`)
  kReadError,         // reading failed (see `error`)
};

struct ConfigFileResult {
  ConfigFileVerdict verdict = ConfigFileVerdict::kOk;
  std::error_code error;  // the OS error for kCannotOpen and kReadError
  std::string owner;      // the owner for kForeignOwner: "uid 1001"; on Windows its SID
  std::string writers;    // who may write it, for kWritableByOthers ("group or others")
};

// Opens `path` (UTF-8 text), checks that it is a regular file of at most
// kMaxConfigFileBytes owned by this user or an administrator and that nobody
// else may write it, and, when `bytes` is not null, reads it whole into
// `bytes`. On any verdict but kOk `bytes` is left empty.
ConfigFileResult ReadConfigFile(const std::string& path, std::string* bytes);

// Why a file was refused, as a phrase that follows the file's name
// ("is a symbolic link"); empty for kOk.
std::string DescribeConfigFileResult(const ConfigFileResult& result);

// Empties every line of `text` that holds a NUL byte, keeping its line end,
// so that a text reader that stops at NUL sees the lines after it. Lines end
// at LF, CR or CR LF. Returns the numbers (from 1) of the emptied lines.
std::vector<size_t> EmptyLinesHoldingNul(std::string* text);

}  // namespace corvane::vantor
