// The manual page and the bash completion of vantor, made from the same
// command-line description as its --help texts, so that they cannot drift.
#pragma once

#include <string>

namespace CLI {
class App;
}

namespace vantor_tool {

// The page in man(7) roff: every command with its description, options and
// example, then `exit_codes` and `files` (texts as the help shows them).
std::string ManPage(const CLI::App& app, const std::string& exit_codes, const std::string& files);

// A bash completion script for vantor: commands, options, and the values of
// options whose type lists them ("file|behavior|N") or names a file.
std::string BashCompletion(const CLI::App& app);

}  // namespace vantor_tool
