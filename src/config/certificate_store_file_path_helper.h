// Finds the CA certificate bundle: in a given folder, beside the executable,
// beside the module, or in the current folder, in that order. A bundle whose
// path the ANSI code page cannot express (the HTTP client passes narrow paths)
// is copied into a fresh private folder under the system temporary folder.
#pragma once

#include "config/config_file_path_helper_interface.h"

namespace corvane::vantor {

class CertificateStoreFilePathHelper : public ConfigFilePathHelperInterface {
 public:
  // `specific_path` is a folder searched first (may be empty).
  CertificateStoreFilePathHelper(const CCNamedLog& log, std::wstring specific_path,
                                 const void* module_handle);
  CertificateStoreFilePathHelper(const CCNamedLog& log, std::wstring specific_path,
                                 const void* module_handle,
                                 std::unique_ptr<FileSystem::FileSystemOp> file_system);

  // The search, then the check that the narrow form of the path reaches the
  // file; the result is the bundle or its private copy.
  KRDStatus SearchConfigPath(std::wstring* path, FileSystem::FileOpError* error) override;
  std::wstring GetConfigFileName() override { return L"curl-ca-bundle.crt"; }

  // The folder search alone.
  KRDStatus SearchConfigPathInternal(std::wstring* path, FileSystem::FileOpError* error);
  // Copies `source` into a new folder that only this user can enter (mode
  // 0700, random name, made under the system temporary folder), so no other
  // user can plant or redirect the copy. True when the copy succeeded;
  // `new_path` then names the copy.
  bool CopyFileToSystemTempFolder(const std::wstring& source, std::wstring* new_path,
                                  FileSystem::FileOpError* error);

 private:
  std::wstring SpecificPath;
  const void* ModuleHandle;
};

}  // namespace corvane::vantor
