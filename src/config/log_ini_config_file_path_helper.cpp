#include "config/log_ini_config_file_path_helper.h"

namespace corvane::vantor {

LogIniConfigFilePathHelper::LogIniConfigFilePathHelper(const CCNamedLog& log,
                                                       const void* module_handle,
                                                       std::wstring file_name)
    : ConfigFilePathHelperInterface(log),
      ModuleHandle(module_handle),
      file_name_(std::move(file_name)) {}

LogIniConfigFilePathHelper::LogIniConfigFilePathHelper(
    const CCNamedLog& log, const void* module_handle, std::wstring file_name,
    std::unique_ptr<FileSystem::FileSystemOp> file_system)
    : ConfigFilePathHelperInterface(log, std::move(file_system)),
      ModuleHandle(module_handle),
      file_name_(std::move(file_name)) {}

KRDStatus LogIniConfigFilePathHelper::SearchConfigPath(std::wstring* path,
                                                       FileSystem::FileOpError* error) {
  if (path == nullptr) return KRD_INVALID_PARAMS;
  // The executable comes before the module, the reverse of HandlerIniConfigFilePathHelper, so with
  // a fit file in both folders the executable's one wins. The false turns off the folder steps
  // only; IsTrusted still issues its WARN.
  return SearchFolders({Folder::kExecutable, Folder::kModule, Folder::kCurrent}, ModuleHandle,
                       false, path, error);
}

}  // namespace corvane::vantor
