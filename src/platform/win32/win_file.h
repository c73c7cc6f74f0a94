// What the win32 file units share: Windows error codes as std::error_code,
// UTF-8 paths in the form CreateFileW takes, handles that close themselves,
// opening by name without following a reparse point, and the security
// descriptors files are created with. Internal to src/platform/win32/.
#pragma once

#include <windows.h>

#include <string>
#include <system_error>
#include <vector>

#include "platform/creation_access.h"
#include "platform/native_file_io.h"

namespace corvane::vantor::win32 {

// Windows error codes; their messages come from the system's message table
// (in US English where it has them) and they compare equal to the
// std::errc conditions they mean (ERROR_FILE_NOT_FOUND ==
// std::errc::no_such_file_or_directory).
const std::error_category& WindowsErrorCategory() noexcept;
inline std::error_code WindowsError(DWORD code) {
  return {static_cast<int>(code), WindowsErrorCategory()};
}
inline std::error_code LastWindowsError() { return WindowsError(::GetLastError()); }
// The system's text for `code`, UTF-8, without the trailing line end.
std::string WindowsErrorText(DWORD code);

// `utf8` as CreateFileW takes it: UTF-16, '/' and '\' both separators, and
// once it is too long for the plain form, absolute with the "\\?\" (or
// "\\?\UNC\") prefix. Empty (which no call opens) when `utf8` holds a NUL.
std::wstring OsPath(const std::string& utf8);

inline HANDLE ToHandle(OsFileHandle handle) { return reinterpret_cast<HANDLE>(handle); }
inline OsFileHandle FromHandle(HANDLE handle) { return reinterpret_cast<OsFileHandle>(handle); }

class UniqueHandle {
 public:
  UniqueHandle() = default;
  explicit UniqueHandle(HANDLE handle) : handle_(handle) {}
  ~UniqueHandle() { reset(); }
  UniqueHandle(const UniqueHandle&) = delete;
  UniqueHandle& operator=(const UniqueHandle&) = delete;
  UniqueHandle(UniqueHandle&& other) noexcept : handle_(other.release()) {}
  UniqueHandle& operator=(UniqueHandle&& other) noexcept {
    if (this != &other) {
      reset();
      handle_ = other.release();
    }
    return *this;
  }

  HANDLE get() const { return handle_; }
  bool ok() const { return handle_ != INVALID_HANDLE_VALUE; }
  HANDLE release() {
    HANDLE h = handle_;
    handle_ = INVALID_HANDLE_VALUE;
    return h;
  }
  void reset() {
    if (ok()) ::CloseHandle(handle_);
    handle_ = INVALID_HANDLE_VALUE;
  }

 private:
  HANDLE handle_ = INVALID_HANDLE_VALUE;
};

// What an open by name found at the path.
enum class FoundKind {
  kRegular,     // a regular file on a disk
  kReparse,     // a reparse point (symbolic link, junction, mount point)
  kNotRegular,  // a folder, a device, a pipe
};

struct OpenRequest {
  DWORD access = GENERIC_READ;
  DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
  DWORD disposition = OPEN_EXISTING;
  SECURITY_ATTRIBUTES* security = nullptr;  // for a file this open creates
};

struct OpenedFile {
  UniqueHandle handle;
  FoundKind kind = FoundKind::kNotRegular;
  BY_HANDLE_FILE_INFORMATION info{};
  bool created = false;  // this open created the file
};

// Opens `path` (UTF-8) never following a final reparse point (the point
// itself is opened) and reads what it is from the handle. A folder opens too,
// so that it can be told apart from a file; the caller refuses what is not
// kRegular. Returns no error (with `out` filled) or the open's error.
std::error_code OpenNoFollow(const std::string& path, const OpenRequest& request, OpenedFile* out);

// The error a refused kind reports: a reparse point
// (std::errc::too_many_symbolic_link_levels) or not a regular file
// (std::errc::invalid_argument).
std::error_code RefusalError(FoundKind kind);

// A security descriptor for a new file or folder with `access`: a protected
// DACL (nothing inherited) that grants the process's user full access, plus,
// for kReadableByOthers, read (and traverse, for a folder) to Everyone.
class CreationSecurity {
 public:
  CreationSecurity(CreationAccess access, bool folder);
  ~CreationSecurity();
  CreationSecurity(const CreationSecurity&) = delete;
  CreationSecurity& operator=(const CreationSecurity&) = delete;

  // Null when the descriptor could not be built (see error()): then nothing
  // is created.
  SECURITY_ATTRIBUTES* get() { return descriptor_ ? &attributes_ : nullptr; }
  PACL dacl() const;
  std::error_code error() const { return error_; }

 private:
  PSECURITY_DESCRIPTOR descriptor_ = nullptr;
  SECURITY_ATTRIBUTES attributes_{};
  std::error_code error_;
};

// The process token's user, and its default owner of new objects (the user,
// or the Administrators group in an elevated process).
class TokenIdentity {
 public:
  TokenIdentity();
  PSID user() const;           // null when the token cannot be read
  PSID default_owner() const;  // null when the token cannot be read

 private:
  std::vector<unsigned char> user_;
  std::vector<unsigned char> owner_;
};

// True when the owner of the open file is the process's user (or the token's
// default owner); false when it is anyone else or cannot be read.
bool IsOwnedByProcessUser(HANDLE file);

// True when the owner of the open file is SYSTEM or the Administrators group.
bool IsOwnedByAdministration(HANDLE file);

// Clears the read-only attribute of the open file (opened with
// FILE_WRITE_ATTRIBUTES), whose attributes are `attributes`.
std::error_code ClearReadOnly(HANDLE file, DWORD attributes);

// Seconds since 1970 of a FILETIME.
int64_t UnixSeconds(const FILETIME& time);

}  // namespace corvane::vantor::win32
