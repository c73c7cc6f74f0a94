// Conversions between the library's wide paths and the file system's own
// form, through the platform's path text (platform/path_text.h): UTF-8 bytes
// on Linux, UTF-16 on Windows, so every wide path can be reached whatever the
// process locale.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "platform/path_text.h"

namespace FileSystem {

inline std::filesystem::path NativePath(std::wstring_view path) {
  return corvane::vantor::WideToPath(path);
}

inline std::wstring WidePath(const std::filesystem::path& path) {
  return corvane::vantor::PathToWide(path);
}

// A wide path as the platform layer's narrow (UTF-8) path text.
inline std::string NativePathText(std::wstring_view path) {
  return corvane::vantor::PathToUtf8(NativePath(path));
}

}  // namespace FileSystem
