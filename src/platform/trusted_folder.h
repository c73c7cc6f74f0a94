// Whether an existing folder may hold the library's files: the question is
// answered on the opened folder itself, never through a link at its name.
#pragma once

#include <filesystem>
#include <system_error>

namespace corvane::vantor {

enum class FolderTrust {
  kTrusted,    // a real folder of this process's user (or the system's
               // administrator) that nobody else may write into
  kMissing,    // nothing at the name
  kLink,       // a symbolic link (or reparse point) sits at the name
  kNotFolder,  // a file or special file sits at the name
  kForeign,    // another user's folder
  kOpen,       // a folder other users may write into
  kFailed,     // it could not be opened or examined (see the error)
};

// Opens the folder at `path` without following a link at its last name and
// answers from the open folder. `error` (may be null) receives the system's
// error for kFailed.
FolderTrust CheckFolderTrust(const std::filesystem::path& path, std::error_code* error);

// A short English reason for a refusal ("a symbolic link", ...), for logs.
const char* FolderTrustText(FolderTrust trust) noexcept;

}  // namespace corvane::vantor
