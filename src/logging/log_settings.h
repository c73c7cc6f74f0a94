// The logger's settings and how they are read from the log INI file.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace corvane::vantor {

inline constexpr const char* kLogIniSection = "OZCOMMONLOGGING";

struct LogSettings {
  // Values in force until (and unless) a log INI file is read.
  bool enable = true;
  bool std_output = false;
  bool sys_output = false;
  int32_t level = 0;
  int32_t file_size_mib = 0;
  int32_t rotate_num = 0;
  int32_t buf = 32;
  std::string folder;
};

// True for a value beginning with t, T, y, Y or 1 or equal to "on" in any
// case; false for f, F, n, N, 0 or "off"; `fallback` for anything else.
bool ParseLogBool(std::string_view value, bool fallback);

// A decimal number, or hexadecimal after 0x/0X, with an optional sign.
// `fallback` for an empty value, one of 64 characters or more, characters
// left after the number, or a number outside 32 bits.
int32_t ParseLogInt(std::string_view value, int32_t fallback);

// Reads section OZCOMMONLOGGING of the INI file at `path` (names compared
// without regard to case). On success every setting takes the file's value or
// its default for a read file (logging off, size 20, 5 backups, 32 lines,
// empty folder) and the result is true; when the file cannot be opened or
// parsed, or is not a regular file of at most 1 MiB owned by root or the
// effective user and not writable by group or others, `out` is left as it
// was and the result is false. A line holding a NUL byte is ignored.
bool ReadLogSettings(const std::string& path, LogSettings& out);

}  // namespace corvane::vantor
