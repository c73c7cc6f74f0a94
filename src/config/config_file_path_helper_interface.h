// The configuration-file path helpers: each knows one file name and an order
// of folders, and finds the first folder that holds the file.
#pragma once

#include <initializer_list>
#include <memory>
#include <string>

#include "common/krd_status.h"
#include "fs/file_system_op.h"
#include "logging/log.h"

namespace corvane::vantor {

class ConfigFilePathHelperInterface : public CommonLogger {
 public:
  explicit ConfigFilePathHelperInterface(std::shared_ptr<CCNamedLog> log);
  // For callers that bring their own file-system operations.
  ConfigFilePathHelperInterface(std::shared_ptr<CCNamedLog> log,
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
  // Looks for the file in `folder` itself.
  bool IsPresentIn(const std::wstring& folder, std::wstring* candidate);

  FileSystem::FileSystemOp& FileSystemOps() { return *file_system_; }

 private:
  std::unique_ptr<FileSystem::FileSystemOp> file_system_;
};

}  // namespace corvane::vantor
