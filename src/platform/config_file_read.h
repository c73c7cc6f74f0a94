// Opening a configuration file that was found by name, so that what is read
// is what was checked: the file is opened without following a final symbolic
// link and without blocking (a FIFO or a device never stalls the caller), and
// every check is made on the opened descriptor (no race between check and use).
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
  kCannotOpen,        // open(2) failed for another reason (`error` holds errno)
  kSymlink,           // the name is a symbolic link
  kNotRegular,        // a folder, FIFO, socket or device
  kTooLarge,          // more than kMaxConfigFileBytes
  kForeignOwner,      // owned by neither root nor the effective user
  kWritableByOthers,  // group or others may write it
  kReadError,         // read(2) failed (`error` holds errno)
};

struct ConfigFileResult {
  ConfigFileVerdict verdict = ConfigFileVerdict::kOk;
  std::error_code error;  // errno for kCannotOpen and kReadError
  uint32_t uid = 0;       // the owner, for kForeignOwner
};

// Opens `path` (narrow, as the file system spells it), checks that it is a
// regular file of at most kMaxConfigFileBytes owned by root or the effective
// user and not writable by group or others, and, when `bytes` is not null,
// reads it whole into `bytes`. On any verdict but kOk `bytes` is left empty.
ConfigFileResult ReadConfigFile(const std::string& path, std::string* bytes);

// Why a file was refused, as a phrase that follows the file's name
// ("is a symbolic link"); empty for kOk.
std::string DescribeConfigFileResult(const ConfigFileResult& result);

// Empties every line of `text` that holds a NUL byte, keeping its line end,
// so that a text reader that stops at NUL sees the lines after it. Lines end
// at LF, CR or CR LF. Returns the numbers (from 1) of the emptied lines.
std::vector<size_t> EmptyLinesHoldingNul(std::string* text);

}  // namespace corvane::vantor
