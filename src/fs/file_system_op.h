// FileSystem::FileSystemOp: a stateless facade over the file system.
//
// No operation throws. Failures are reported through the result and, when the
// caller passes one, the error record (the std::error_code's value and text;
// for the operations the platform layer backs, the OS's error: errno on
// POSIX, a Windows error code on Windows, as platform/file_ops.h says). Paths
// are wide strings; folders come back without a guaranteed trailing separator
// except GetModulePath and GetExecutablePath, whose folders end with "/".
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "fs/file_op_error.h"

namespace FileSystem {

class FileSystemOp {
 public:
  FileSystemOp() = default;
  virtual ~FileSystemOp();

  // True when the path names anything (file, folder or other object).
  virtual bool FileExists(const std::wstring& path, FileOpError* error);
  virtual void CopyFile(const std::wstring& source, const std::wstring& destination, bool overwrite,
                        FileOpError* error);
  // Fails when the destination exists.
  virtual void CopyFile(const std::wstring& source, const std::wstring& destination,
                        FileOpError* error);
  // Creates `destination` (which must not exist yet) and copies the files of
  // `source` into it; sub-folders only with `recursive`.
  virtual bool CopyDirectory(const std::wstring& source, const std::wstring& destination,
                             bool overwrite, bool recursive, FileOpError* error);
  virtual void Rename(const std::wstring& from, const std::wstring& to, FileOpError* error);
  // True when something was removed.
  virtual bool Remove(const std::wstring& path, FileOpError* error);
  // Number of removed entries; all bits set on failure.
  virtual uint64_t RemoveAll(const std::wstring& path, FileOpError* error);
  virtual bool ListDirectory(const std::wstring& folder, bool absolute,
                             std::vector<std::wstring>* entries, FileOpError* error);
  // All bits set on failure.
  virtual uint64_t FileSize(const std::wstring& path, FileOpError* error);
  // Bytes available to the caller; all bits set on failure.
  virtual uint64_t AvailableSpace(const std::wstring& path, FileOpError* error);
  virtual bool IsDirectory(const std::wstring& path, FileOpError* error);
  // Creates a new file (failing if the path exists) of `size` zero bytes.
  // `mode` names who may read it: 0, or permission bits that let only the
  // owner read, make it private (0600 on POSIX); bits that let group or
  // others read make it readable by others (0644). Only the owner writes.
  virtual bool CreateFileOfSize(const std::wstring& path, uint64_t size, int32_t mode,
                                FileOpError* error);
  virtual bool GetCurrentPath(std::wstring* path, FileOpError* error);
  // True when a folder was created; an existing folder gives false, code 0.
  virtual bool CreateDirectory(const std::wstring& path, FileOpError* error);
  virtual bool GetExecutablePath(std::wstring* folder, FileOpError* error);
  // Folder of the module containing the address `module` (null: the
  // executable), ending with "/".
  virtual bool GetModulePath(const void* module, std::wstring* folder, FileOpError* error);
  virtual bool GetSystemTempPath(std::wstring* folder, FileOpError* error);
  // Makes a read-only file (no owner write permission) writable again,
  // through a descriptor opened without following a symbolic link: a link,
  // or a special file, is left alone and gives false. A path whose
  // permissions cannot be read counts as read-only.
  virtual bool RecoverReadOnlyToNormal(const std::wstring& path, int32_t* error_code);
  // The runtime library's access test on the narrow (ANSI) path: mode 0
  // existence, 2 write, 4 read, 6 both. On failure `error_code` receives
  // errno, except for a permission refusal, which leaves it.
  virtual bool Access(const std::string& path, int32_t mode, int32_t* error_code);
  // Creates the file (private), or empties an existing regular one; a
  // symbolic link or a special file at the path is refused, never followed.
  virtual bool CreateEmptyFile(const std::wstring& path, int32_t* error_code);
};

}  // namespace FileSystem
