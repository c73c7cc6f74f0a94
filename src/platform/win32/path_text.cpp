#include "platform/path_text.h"

#include "platform/code_page.h"

namespace corvane::vantor {

// std::filesystem::path holds UTF-16 here, the same units as wchar_t.

std::string PathToUtf8(const std::filesystem::path& path) { return WideToUtf8(path.native()); }

std::filesystem::path Utf8ToPath(std::string_view text) {
  return std::filesystem::path(Utf8ToWide(text));
}

std::wstring PathToWide(const std::filesystem::path& path) { return path.native(); }

std::filesystem::path WideToPath(std::wstring_view text) {
  return std::filesystem::path(std::wstring(text));
}

}  // namespace corvane::vantor
