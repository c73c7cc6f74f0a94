#include "config/certificate_store_file_path_helper.h"

#include <system_error>

#include "fs/native_path.h"
#include "logging/function_tracer.h"
#include "platform/code_page.h"
#include "platform/file_ops.h"

namespace corvane::vantor {

CertificateStoreFilePathHelper::CertificateStoreFilePathHelper(const CCNamedLog& log,
                                                               std::wstring specific_path,
                                                               const void* module_handle)
    : ConfigFilePathHelperInterface(log),
      SpecificPath(std::move(specific_path)),
      ModuleHandle(module_handle) {}

CertificateStoreFilePathHelper::CertificateStoreFilePathHelper(
    const CCNamedLog& log, std::wstring specific_path, const void* module_handle,
    std::unique_ptr<FileSystem::FileSystemOp> file_system)
    : ConfigFilePathHelperInterface(log, std::move(file_system)),
      SpecificPath(std::move(specific_path)),
      ModuleHandle(module_handle) {}

KRDStatus CertificateStoreFilePathHelper::SearchConfigPathInternal(std::wstring* path,
                                                                   FileSystem::FileOpError* error) {
  VT_TRACE_FUNCTION(logger_);
  if (path == nullptr) return KRD_INVALID_PARAMS;
  path->clear();
  VT_LOG(logger_, VT_DEBUG, "Searching {0}...", GetConfigFileName());
  if (!SpecificPath.empty()) {
    VT_LOG(logger_, VT_DEBUG, "Searching specific path...{0}", SpecificPath);
    std::wstring candidate;
    if (IsPresentIn(SpecificPath, &candidate)) {
      VT_LOG(logger_, VT_DEBUG, "Searching specific path...FOUND");
      *path = std::move(candidate);
      return KRD_OK;
    }
    // A miss in the specific path is no error; the search goes on with the folders below, just as
    // it does when no specific path is set.
    VT_LOG(logger_, VT_DEBUG, "Searching specific path...NOT FOUND");
  } else {
    VT_LOG(logger_, VT_DEBUG, "empty specific path");
  }
  return SearchFolders({Folder::kExecutable, Folder::kModule, Folder::kCurrent}, ModuleHandle, true,
                       path, error);
}

KRDStatus CertificateStoreFilePathHelper::SearchConfigPath(std::wstring* path,
                                                           FileSystem::FileOpError* error) {
  VT_TRACE_FUNCTION(logger_);
  // A null `path` comes back from here as KRD_INVALID_PARAMS, which is why the code below can
  // dereference it without a test of its own.
  const KRDStatus status = SearchConfigPathInternal(path, error);
  if (status != KRD_OK) return status;

  FileSystem::FileOpError exists_error;
  if (!FileSystemOps().FileExists(*path, &exists_error)) {
    VT_LOG(logger_, VT_WARN, "Cannot check the file existence, error code:{0}, msg:{1}",
           exists_error.code, exists_error.message);
    if (error) *error = exists_error;
    return KRD_FAIL;
  }

  int32_t access_error = 0;
  // The wide path has just passed the existence check, so a failure here is put down to the
  // conversion to ANSI. When the access succeeds, the path stays as it was found.
  if (FileSystemOps().Access(WideToAnsi(*path), 0, &access_error)) return KRD_OK;

  VT_LOG(logger_, VT_WARN,
         "Cert store path includes UNICODE, try to copy it to system temp folder, error code:{0}",
         access_error);
  std::wstring copy;
  FileSystem::FileOpError copy_error;
  // If the copy fails, *path still holds the original location although the result is KRD_FAIL, so
  // callers have to go by the status.
  if (!CopyFileToSystemTempFolder(*path, &copy, &copy_error)) {
    VT_LOG(logger_, VT_WARN, "Failed to copy cert store file, error code:{0}, msg:{1}",
           copy_error.code, copy_error.message);
    if (error) *error = copy_error;
    return KRD_FAIL;
  }
  VT_LOG(logger_, VT_DEBUG, "Cert store file in system temp folder:{0}", copy);
  *path = std::move(copy);
  return KRD_OK;
}

bool CertificateStoreFilePathHelper::CopyFileToSystemTempFolder(const std::wstring& source,
                                                                std::wstring* new_path,
                                                                FileSystem::FileOpError* error) {
  VT_TRACE_FUNCTION(logger_);
  FileSystem::FileOpError local;
  FileSystem::FileOpError& err = error ? *error : local;
  if (new_path == nullptr) return false;
  new_path->clear();

  VT_LOG(logger_, VT_DEBUG, "Get system temp path");
  std::wstring temp;
  if (!FileSystemOps().GetSystemTempPath(&temp, &err)) {
    VT_LOG(logger_, VT_WARN, "Failed to get system temp path,error code:{0}, msg:{1}", err.code,
           err.message);
    return false;
  }

  std::string folder;
  const std::error_code mk = MakePrivateFolder(WideToUtf8(temp), "vantorlib-ca-", &folder);
  if (mk) {
    err.Set(mk);
    VT_LOG(
        logger_, VT_WARN,
        "Failed to create private folder in sys temp folder,error code:{0}, msg:{1}, file path:{2}",
        err.code, err.message, temp);
    return false;
  }
  const std::wstring private_folder = Utf8ToWide(folder);
  const std::wstring destination = FileSystem::WidePath(
      FileSystem::NativePath(private_folder) / FileSystem::NativePath(GetConfigFileName()));
  VT_LOG(logger_, VT_DEBUG, "cert store system temp file path:{0}", destination);

  VT_LOG(logger_, VT_DEBUG, "Copying {0} to {1}", source, destination);
  FileSystemOps().CopyFile(source, destination, false, &err);
  if (err.code != 0) {
    VT_LOG(logger_, VT_WARN,
           "Failed to copy file to sys temp folder,error code:{0}, msg:{1}, file path:{2}",
           err.code, err.message, destination);
    FileSystem::FileOpError cleanup;
    FileSystemOps().RemoveAll(private_folder, &cleanup);
    return false;
  }
  *new_path = destination;
  VT_LOG(logger_, VT_DEBUG, "Copy done");
  return true;
}

}  // namespace corvane::vantor
