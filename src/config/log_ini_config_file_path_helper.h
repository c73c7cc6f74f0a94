// Finds the log INI file: beside the executable, the module, or in the current
// folder, in that order. It runs before the log exists, so it writes no search
// steps; why a file was skipped is kept in SkippedFiles() for the real log.
#pragma once

#include "config/config_file_path_helper_interface.h"

namespace corvane::vantor {

class LogIniConfigFilePathHelper : public ConfigFilePathHelperInterface {
 public:
  LogIniConfigFilePathHelper(const CCNamedLog& log, const void* module_handle,
                             std::wstring file_name);
  LogIniConfigFilePathHelper(const CCNamedLog& log, const void* module_handle,
                             std::wstring file_name,
                             std::unique_ptr<FileSystem::FileSystemOp> file_system);

  KRDStatus SearchConfigPath(std::wstring* path, FileSystem::FileOpError* error) override;
  std::wstring GetConfigFileName() override { return file_name_; }

 private:
  const void* ModuleHandle;
  std::wstring file_name_;
};

}  // namespace corvane::vantor
