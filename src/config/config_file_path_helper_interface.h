// The configuration-file path helpers: each knows one file name and an order
// of folders, and finds the first folder that holds the file in a form the
// library can trust. A file under the name that is not a regular file of at
// most 1 MiB owned by root or the effective user and closed to writes by group
// and others (a link, FIFO, folder, device, or another user's file) is
// skipped with a WARN, and the search goes on.
#pragma once

#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "common/krd_status.h"
#include "fs/file_system_op.h"
#include "logging/log.h"

namespace corvane::vantor {

// A helper lives within the search it serves: it borrows the caller's log.
class ConfigFilePathHelperInterface {
 public:
  explicit ConfigFilePathHelperInterface(const CCNamedLog& log);
  // For callers that bring their own file-system operations.
  ConfigFilePathHelperInterface(const CCNamedLog& log,
                                std::unique_ptr<FileSystem::FileSystemOp> file_system);
  virtual ~ConfigFilePathHelperInterface();
  ConfigFilePathHelperInterface(const ConfigFilePathHelperInterface&) = delete;
  ConfigFilePathHelperInterface& operator=(const ConfigFilePathHelperInterface&) = delete;

  // KRD_OK with the file's full path; KRD_NOT_FOUND when no folder holds it;
  // KRD_FAIL when a folder could not be determined (`error` then holds why);
  // KRD_INVALID_PARAMS for a null `path`. `error` may be null.
  virtual KRDStatus SearchConfigPath(std::wstring* path, FileSystem::FileOpError* error) = 0;
  virtual std::wstring GetConfigFileName() = 0;

 protected:
  enum class Folder { kModule, kExecutable, kCurrent };
  enum class FolderResult { kFound, kNotFound, kFailed };

  // Looks for GetConfigFileName() in one folder; `module` is used for
  // Folder::kModule only. With `verbose`, logs each step at DEBUG (and a
  // folder that cannot be determined at WARN).
  FolderResult SearchFolder(Folder folder, const void* module, bool verbose, std::wstring* path,
                            FileSystem::FileOpError* error);
  // Runs SearchFolder over `folders` in order, skipping the module folder
  // when `module` is null, until the file is found or a folder fails.
  KRDStatus SearchFolders(std::initializer_list<Folder> folders, const void* module, bool verbose,
                          std::wstring* path, FileSystem::FileOpError* error);
  // Looks for the file in `folder` itself. A file that is present but not
  // fit to be trusted (see IsTrusted) counts as absent, so the search goes on.
  bool IsPresentIn(const std::wstring& folder, std::wstring* candidate);
  // True when `path` is a regular file of at most 1 MiB, owned by root or the
  // effective user and not writable by group or others, checked on an opened
  // descriptor. Otherwise logs a WARN naming the file and why, and keeps the
  // same text in SkippedFiles().
  bool IsTrusted(const std::wstring& path);

 public:
  // Why files found by the search were passed over, one text per file, for a
  // caller whose log did not exist yet during the search.
  const std::vector<std::string>& SkippedFiles() const { return skipped_; }

 protected:
  FileSystem::FileSystemOp& FileSystemOps() { return *file_system_; }

  const CCNamedLog& logger_;

 private:
  std::unique_ptr<FileSystem::FileSystemOp> file_system_;
  std::vector<std::string> skipped_;
};

}  // namespace corvane::vantor
