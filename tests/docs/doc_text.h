// Reading the reference pages: files, sections, table rows and the VTDL_
// names a text mentions.
#pragma once

#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace docs_test {

// The whole file, or an empty text when it cannot be read (`*found` false).
std::string ReadText(const std::string& path, bool* found = nullptr);

// The text under the heading line "## <title>" up to the next heading of
// level 1 or 2 (empty when there is no such heading).
std::string Section(const std::string& text, std::string_view title);

// The cells of every table row ("| a | b |") in `text`, trimmed, header and
// separator rows included.
std::vector<std::vector<std::string>> TableRows(const std::string& text);

// A cell without surrounding backticks and, when `unquote`, double quotes.
std::string Plain(std::string cell, bool unquote = false);

// Every VTDL_ name (VTDL_ followed by capitals, digits and underscores).
std::set<std::string> VtdlNames(const std::string& text);

// The names a header defines: enumerators ("NAME =") and macros.
std::set<std::string> DefinedNames(const std::string& header, std::string_view prefix);

// The names listed after "global:" in a linker version script, up to "local:".
std::vector<std::string> ExportedNames(const std::string& version_script);

}  // namespace docs_test
