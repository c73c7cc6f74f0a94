// Finds the service INI file: beside the module, the executable, or in the
// current folder, in that order.
#pragma once

#include "config/config_file_path_helper_interface.h"

namespace corvane::vantor {

class HandlerIniConfigFilePathHelper : public ConfigFilePathHelperInterface {
 public:
  // `module_handle` is an address inside the module (may be null).
  HandlerIniConfigFilePathHelper(const CCNamedLog& log, const void* module_handle);
  HandlerIniConfigFilePathHelper(const CCNamedLog& log, const void* module_handle,
                                 std::unique_ptr<FileSystem::FileSystemOp> file_system);

  KRDStatus SearchConfigPath(std::wstring* path, FileSystem::FileOpError* error) override;
  std::wstring GetConfigFileName() override { return L"vantorlib.ini"; }

 private:
  const void* ModuleHandle;
};

}  // namespace corvane::vantor
