/*
 * Converts paths to and from UTF-8 and wide text; a native path here is already a byte string, so
 * the UTF-8 directions copy bytes unchecked.
 */
#include "platform/path_text.h"

#include "platform/code_page.h"

namespace corvane::vantor {

std::string PathToUtf8(const std::filesystem::path& path) { return path.native(); }

std::filesystem::path Utf8ToPath(std::string_view text) {
  return std::filesystem::path(std::string(text));
}

std::wstring PathToWide(const std::filesystem::path& path) { return Utf8ToWide(path.native()); }

std::filesystem::path WideToPath(std::wstring_view text) {
  return std::filesystem::path(WideToUtf8(text));
}

}  // namespace corvane::vantor
