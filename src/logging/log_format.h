// Positional placeholder formatting for log messages ({0}, {1}, ...).
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <type_traits>

#include <fmt/format.h>

#include "platform/code_page.h"
#include "platform/path_text.h"

namespace corvane::vantor {

namespace log_detail {
// Converted values are returned by value, while everything else comes back as a reference to the
// caller's argument and is not copied.
template <typename T>
decltype(auto) Arg(const T& v) {
  if constexpr (std::is_same_v<T, bool>) {
    return std::string_view(v ? "True" : "False");
  } else if constexpr (std::is_same_v<T, std::wstring> || std::is_same_v<T, std::wstring_view>) {
    return WideToUtf8(v);
  } else if constexpr (std::is_same_v<std::decay_t<T>, const wchar_t*> ||
                       std::is_same_v<std::decay_t<T>, wchar_t*>) {
    // A null pointer becomes empty text, because a string view must not be built from a null
    // pointer.
    return WideToUtf8(v ? std::wstring_view(v) : std::wstring_view());
  } else if constexpr (std::is_same_v<T, std::filesystem::path>) {
    return PathToUtf8(v);
  } else if constexpr (std::is_enum_v<T>) {
    return static_cast<std::underlying_type_t<T>>(v);
  } else {
    // The parentheses matter: with decltype(auto) they make the result a const reference instead
    // of a copy.
    return (v);
  }
}
}  // namespace log_detail

template <typename... Args>
std::string FormatLogMessage(std::string_view format, const Args&... args) {
  try {
    return fmt::vformat(format, fmt::make_format_args(log_detail::Arg(args)...));
  } catch (const fmt::format_error&) {
    // A format that does not fit its arguments, such as "{0} {1}" with one argument, is logged
    // unexpanded so the message is not lost.
    return std::string(format);
  }
}

}  // namespace corvane::vantor
