#include "config/handler_ini_config_file_path_helper.h"

#include "logging/function_tracer.h"

namespace corvane::vantor {

HandlerIniConfigFilePathHelper::HandlerIniConfigFilePathHelper(const CCNamedLog& log,
                                                               const void* module_handle)
    : ConfigFilePathHelperInterface(log), ModuleHandle(module_handle) {}

HandlerIniConfigFilePathHelper::HandlerIniConfigFilePathHelper(
    const CCNamedLog& log, const void* module_handle,
    std::unique_ptr<FileSystem::FileSystemOp> file_system)
    : ConfigFilePathHelperInterface(log, std::move(file_system)), ModuleHandle(module_handle) {}

KRDStatus HandlerIniConfigFilePathHelper::SearchConfigPath(std::wstring* path,
                                                           FileSystem::FileOpError* error) {
  VT_TRACE_FUNCTION(logger_);
  // Tested here because SearchFolders and SearchFolder write through `path` without a check of
  // their own.
  if (path == nullptr) return KRD_INVALID_PARAMS;
  VT_LOG(logger_, VT_DEBUG, "Searching {0}...", GetConfigFileName());
  // A fit file beside the module ends the search, so a second one beside the executable is not
  // looked at.
  return SearchFolders({Folder::kModule, Folder::kExecutable, Folder::kCurrent}, ModuleHandle, true,
                       path, error);
}

}  // namespace corvane::vantor
