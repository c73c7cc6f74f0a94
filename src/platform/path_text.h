// Paths as text. Inside the library a path travels as UTF-8 text (narrow) or
// as the boundary's wide text; std::filesystem::path holds the file system's
// own form (bytes on Linux, UTF-16 on Windows). These are the only
// conversions between them: std::filesystem is never asked to convert text
// itself, because its narrow conversion depends on the process locale on
// Linux (it throws in the C locale beyond ASCII) and on Windows reads narrow
// text in neither UTF-8 nor the ANSI code page.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace corvane::vantor {

// The path's UTF-8 text. Linux: the path's bytes as they are (file names are
// taken as UTF-8 on disk). Windows: its UTF-16 converted; a lone surrogate
// becomes U+FFFD.
std::string PathToUtf8(const std::filesystem::path& path);
// The path UTF-8 text names; invalid sequences become U+FFFD on Windows.
std::filesystem::path Utf8ToPath(std::string_view text);

// The same for the library's wide text (UTF-32 on Linux, UTF-16 on Windows).
std::wstring PathToWide(const std::filesystem::path& path);
std::filesystem::path WideToPath(std::wstring_view text);

// The separator the platform writes between path components: '/' on Linux,
// '\\' on Windows.
inline constexpr char kPathSeparator =
    static_cast<char>(std::filesystem::path::preferred_separator);

// Every character that separates path components: '/' on Linux, '/' and '\\'
// on Windows (so find_last_of(kPathSeparators) splits either spelling).
inline constexpr const char* kPathSeparators = kPathSeparator == '/' ? "/" : "/\\";
inline constexpr const wchar_t* kWidePathSeparators = kPathSeparator == '/' ? L"/" : L"/\\";

template <typename Char>
constexpr bool IsPathSeparator(Char c) noexcept {
  return c == Char('/') || c == Char(kPathSeparator);
}

}  // namespace corvane::vantor
