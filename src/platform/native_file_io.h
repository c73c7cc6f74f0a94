// Thin wrappers over the OS file calls the storage layer needs: open, close,
// positioned reads and writes, size, truncation, flush to disk and rename.
// Paths are UTF-8 text, converted at the OS call (on Windows '\' and '/',
// drive letters, UNC names and paths longer than MAX_PATH all work). Errors
// are std::error_code values: the OS's own, which compare equal to the
// std::errc conditions they mean, or one of the two below.
//
// Every open refuses a symbolic link at the path (on Windows any reparse
// point: link, junction, mount point), never following it, never blocks (a
// FIFO or a device at the path does not hold it up) and hands out only
// regular files, checked on the open handle.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <system_error>

namespace corvane::vantor {

// An open file: a descriptor on POSIX, a HANDLE on Windows, held in a value
// the size of a pointer. Opaque to everything above the platform layer.
using OsFileHandle = intptr_t;
inline constexpr OsFileHandle kInvalidOsFile = -1;

// Errors beside the OS's own, in their own category. Their numbers stay far
// above the OS's, so a logged number names one error.
enum class OsFileError : int {
  kSymbolicLink = 0x7FFF0001,    // a symbolic link (Windows: a reparse point) sits at the path
  kNotRegularFile = 0x7FFF0002,  // a folder, FIFO, device or socket
};
const std::error_category& OsFileErrorCategory() noexcept;
// The text of an OsFileError value; null for any other number.
const char* OsFileErrorText(int value) noexcept;
inline std::error_code make_error_code(OsFileError e) noexcept {
  return {static_cast<int>(e), OsFileErrorCategory()};
}

enum class OsOpenDisposition {
  kCreateAlways,   // read and write; created private (CreationAccess::kPrivate), or
                   // emptied if it exists (never one with other names:
                   // std::errc::too_many_links)
  kOpenRead,       // read only; must exist
  kOpenReadWrite,  // read and write; must exist
};

// Opens `path`. On failure returns kInvalidOsFile and sets *error.
OsFileHandle OsOpenFile(const std::string& path, OsOpenDisposition disposition,
                        std::error_code* error);
void OsCloseFile(OsFileHandle handle);

// Reads up to `size` bytes at `offset`, retrying short reads until the end of
// the file. Returns false on an OS failure (*error set); *done is the count read.
bool OsReadAt(OsFileHandle handle, void* buffer, size_t size, uint64_t offset, size_t* done,
              std::error_code* error);
// Writes `size` bytes at `offset`, retrying short writes.
bool OsWriteAt(OsFileHandle handle, const void* buffer, size_t size, uint64_t offset, size_t* done,
               std::error_code* error);

bool OsFileSize(OsFileHandle handle, uint64_t* size, std::error_code* error);
// Is this file ours and private? True when the open file belongs to this
// process's user or to the system's own administrators (root; on Windows
// SYSTEM or the Administrators group) and nobody else may write it (POSIX:
// neither group nor others have write permission; Windows: the DACL grants
// write to no one but those owners): nobody else can have put its contents
// there.
bool OsFileIsPrivate(OsFileHandle handle);
bool OsTruncate(OsFileHandle handle, uint64_t size, std::error_code* error);
// Flushes the file's data and metadata to the device.
bool OsFlushToDisk(OsFileHandle handle, std::error_code* error);

// Renames `from` over `to` atomically (replacing it) and makes the new name
// durable (POSIX: flushes the folder holding `to`; Windows: a write-through
// move), so it survives a crash.
bool OsReplaceFile(const std::string& from, const std::string& to, std::error_code* error);

// The OS text of an OS error number (errno; a Windows error code), in English
// where the system offers it, without a trailing line end.
std::string OsErrorText(int error);

}  // namespace corvane::vantor

template <>
struct std::is_error_code_enum<corvane::vantor::OsFileError> : std::true_type {};
