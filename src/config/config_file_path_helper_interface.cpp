#include "config/config_file_path_helper_interface.h"

#include "fs/native_path.h"
#include "platform/config_file_read.h"

namespace corvane::vantor {

ConfigFilePathHelperInterface::ConfigFilePathHelperInterface(const CCNamedLog& log)
    : ConfigFilePathHelperInterface(log, std::make_unique<FileSystem::FileSystemOp>()) {}

ConfigFilePathHelperInterface::ConfigFilePathHelperInterface(
    const CCNamedLog& log, std::unique_ptr<FileSystem::FileSystemOp> file_system)
    : logger_(log), file_system_(std::move(file_system)) {
  if (!file_system_) file_system_ = std::make_unique<FileSystem::FileSystemOp>();
}

ConfigFilePathHelperInterface::~ConfigFilePathHelperInterface() = default;

bool ConfigFilePathHelperInterface::IsPresentIn(const std::wstring& folder,
                                                std::wstring* candidate) {
  *candidate = FileSystem::WidePath(FileSystem::NativePath(folder) /
                                    FileSystem::NativePath(GetConfigFileName()));
  FileSystem::FileOpError ignored;
  // Existence is tested first, so a folder that merely lacks the file causes no WARN and no entry
  // in skipped_. Its error is dropped because absence is an ordinary outcome here.
  return file_system_->FileExists(*candidate, &ignored) && IsTrusted(*candidate);
}

bool ConfigFilePathHelperInterface::IsTrusted(const std::wstring& path) {
  const std::string utf8_path = WideToUtf8(path);
  const ConfigFileResult checked = ReadConfigFile(utf8_path, nullptr);
  if (checked.verdict == ConfigFileVerdict::kOk) return true;
  std::string why = "Skipped " + utf8_path + ": it " + DescribeConfigFileResult(checked);
  VT_LOG(logger_, VT_WARN, "{0}", why);
  skipped_.push_back(std::move(why));
  return false;
}

ConfigFilePathHelperInterface::FolderResult ConfigFilePathHelperInterface::SearchFolder(
    Folder folder, const void* module, bool verbose, std::wstring* path,
    FileSystem::FileOpError* error) {
  const char* label = "current";
  const char* operation = "GetCurrentPath";
  if (folder == Folder::kModule) {
    label = "module";
    operation = "GetModulePath";
  } else if (folder == Folder::kExecutable) {
    label = "executable";
    operation = "GetExecutablePath";
  }
  if (verbose) VT_LOG(logger_, VT_DEBUG, "Searching {0} path...", label);

  std::wstring dir;
  FileSystem::FileOpError dir_error;
  bool have_dir = false;
  switch (folder) {
    case Folder::kModule:
      have_dir = file_system_->GetModulePath(module, &dir, &dir_error);
      break;
    case Folder::kExecutable:
      have_dir = file_system_->GetExecutablePath(&dir, &dir_error);
      break;
    case Folder::kCurrent:
      have_dir = file_system_->GetCurrentPath(&dir, &dir_error);
      break;
  }
  // An undeterminable folder is a failure, not a miss: SearchFolders then stops with KRD_FAIL and
  // leaves the remaining folders untried.
  if (!have_dir) {
    if (verbose)
      VT_LOG(logger_, VT_WARN, "Failed to {0}, error code:{1}", operation, dir_error.code);
    if (error) *error = dir_error;
    return FolderResult::kFailed;
  }
  if (verbose) VT_LOG(logger_, VT_DEBUG, "{0} path:{1}", label, dir);

  // IsPresentIn overwrites its output even when it answers false, so a local takes the result and
  // the caller's path changes only on a hit.
  std::wstring candidate;
  if (IsPresentIn(dir, &candidate)) {
    if (verbose) VT_LOG(logger_, VT_DEBUG, "Searching {0} path...FOUND", label);
    *path = std::move(candidate);
    return FolderResult::kFound;
  }
  if (verbose) VT_LOG(logger_, VT_DEBUG, "Searching {0} path...NOT FOUND", label);
  return FolderResult::kNotFound;
}

KRDStatus ConfigFilePathHelperInterface::SearchFolders(std::initializer_list<Folder> folders,
                                                       const void* module, bool verbose,
                                                       std::wstring* path,
                                                       FileSystem::FileOpError* error) {
  for (const Folder folder : folders) {
    if (folder == Folder::kModule && module == nullptr) continue;
    switch (SearchFolder(folder, module, verbose, path, error)) {
      case FolderResult::kFound:
        return KRD_OK;
      case FolderResult::kFailed:
        return KRD_FAIL;
      case FolderResult::kNotFound:
        break;
    }
  }
  // Also the answer when the list is empty or held nothing but a skipped module folder.
  return KRD_NOT_FOUND;
}

}  // namespace corvane::vantor
