// Thin wrappers over the OS file calls the storage layer needs: open, close,
// positioned reads and writes, size, truncation, flush to disk and rename.
// Paths are native (narrow) strings; errors are std::error_code values: the
// OS's own (the system category) or one of the two below.
//
// Every open refuses a symbolic link at the path (it is never followed), never
// blocks (a FIFO or a device at the path does not hold it up) and hands out
// only regular files, checked on the open descriptor.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <system_error>

namespace corvane::vantor {

using OsFileHandle = int;
inline constexpr OsFileHandle kInvalidOsFile = -1;

// Errors beside the OS's own, in their own category. Their numbers stay far
// above the OS's, so a logged number names one error.
enum class OsFileError : int {
  kSymbolicLink = 0x7FFF0001,    // a symbolic link sits at the path
  kNotRegularFile = 0x7FFF0002,  // a folder, FIFO, device or socket
};
const std::error_category& OsFileErrorCategory() noexcept;
inline std::error_code make_error_code(OsFileError e) noexcept {
  return {static_cast<int>(e), OsFileErrorCategory()};
}

enum class OsOpenDisposition {
  kCreateAlways,   // read and write; created (mode 0600), or emptied if it exists
                   // (never one with other names: EMLINK)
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
// True when the open file belongs to this process's effective user or to
// root and neither its group nor others may write it: nobody else can have
// put its contents there.
bool OsFileIsPrivate(OsFileHandle handle);
bool OsTruncate(OsFileHandle handle, uint64_t size, std::error_code* error);
// Flushes the file's data and metadata to the device.
bool OsFlushToDisk(OsFileHandle handle, std::error_code* error);

// Renames `from` over `to` atomically (replacing it) and flushes the folder
// holding `to`, so the new name survives a crash.
bool OsReplaceFile(const std::string& from, const std::string& to, std::error_code* error);

// The OS text of an error number, in English where the system offers it.
std::string OsErrorText(int error);

}  // namespace corvane::vantor

template <>
struct std::is_error_code_enum<corvane::vantor::OsFileError> : std::true_type {};

namespace corvane::vantor {}  // namespace corvane::vantor
