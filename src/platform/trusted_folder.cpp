/*
 * Maps each folder verdict to a fixed phrase for messages; the strings are literals, so the caller
 * frees nothing.
 */
#include "platform/trusted_folder.h"

namespace corvane::vantor {

const char* FolderTrustText(FolderTrust trust) noexcept {
  switch (trust) {
    case FolderTrust::kTrusted:
      return "a private folder";
    case FolderTrust::kMissing:
      return "missing";
    case FolderTrust::kLink:
      return "a symbolic link";
    case FolderTrust::kNotFolder:
      return "not a folder";
    case FolderTrust::kForeign:
      return "another user's folder";
    case FolderTrust::kOpen:
      return "a folder others may write into";
    case FolderTrust::kFailed:
      return "a folder that cannot be examined";
  }
  // Only a value outside the enumerators gets here. Without a default label, compilers can warn
  // when a new verdict has no case.
  return "unknown";
}

}  // namespace corvane::vantor
