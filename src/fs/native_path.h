// Conversions between the library's wide paths and the file system's own
// (byte) form. File names are taken as UTF-8 on disk, so every wide path can
// be reached; std::filesystem is never asked to convert wide text itself,
// because its conversion depends on the process locale and throws in the
// C locale for anything beyond ASCII.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "platform/code_page.h"

namespace FileSystem {

inline std::filesystem::path NativePath(std::wstring_view path) {
  return std::filesystem::path(corvane::vantor::WideToUtf8(path));
}

inline std::wstring WidePath(const std::filesystem::path& path) {
  return corvane::vantor::Utf8ToWide(path.native());
}

}  // namespace FileSystem
