/*
 * Picks names and table cells out of Markdown pages, C headers and linker scripts with string
 * searches and regular expressions. ReadText loads a file, and the other functions work on text
 * already in memory. A page can thus be read, cut down with Section, split with TableRows and its
 * cells stripped with Plain.
 */
#include "doc_text.h"

#include <fstream>
#include <regex>
#include <sstream>

namespace docs_test {

std::string ReadText(const std::string& path, bool* found) {
  // Binary mode keeps line ends and other bytes as they are on disk, which a byte-for-byte
  // comparison needs.
  std::ifstream in(path, std::ios::binary);
  if (found) *found = static_cast<bool>(in);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string Section(const std::string& text, std::string_view title) {
  const std::string heading = "\n## " + std::string(title) + "\n";
  // The added line break lets a heading on the very first line match.
  const std::string padded = "\n" + text;
  const size_t at = padded.find(heading);
  if (at == std::string::npos) return {};
  const size_t body = at + heading.size();
  size_t end = padded.find("\n## ", body);
  const size_t top = padded.find("\n# ", body);
  // npos is the largest size_t, so this also picks the level 1 heading when no level 2 heading
  // follows.
  if (top < end) end = top;
  return padded.substr(body, end == std::string::npos ? std::string::npos : end - body);
}

namespace {

std::string Trim(std::string_view s) {
  const size_t first = s.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  const size_t last = s.find_last_not_of(" \t\r");
  return std::string(s.substr(first, last - first + 1));
}

}  // namespace

std::vector<std::vector<std::string>> TableRows(const std::string& text) {
  std::vector<std::vector<std::string>> rows;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    const std::string row = Trim(line);
    if (row.size() < 2 || row.front() != '|') continue;
    std::vector<std::string> cells;
    // Starts behind the leading bar; each later bar closes a cell. In "| a | b |" the bars at 4
    // and 8 close "a" and "b", and text after the last bar is dropped.
    size_t start = 1;
    for (size_t bar = row.find('|', start); bar != std::string::npos; bar = row.find('|', start)) {
      cells.push_back(Trim(std::string_view(row).substr(start, bar - start)));
      start = bar + 1;
    }
    rows.push_back(std::move(cells));
  }
  return rows;
}

std::string Plain(std::string cell, bool unquote) {
  // Backticks come off first so that double quotes inside them are reached by the second step.
  if (cell.size() >= 2 && cell.front() == '`' && cell.back() == '`') {
    cell = cell.substr(1, cell.size() - 2);
  }
  if (unquote && cell.size() >= 2 && cell.front() == '"' && cell.back() == '"') {
    cell = cell.substr(1, cell.size() - 2);
  }
  return cell;
}

namespace {

std::set<std::string> Matches(const std::string& text, const std::regex& pattern, size_t group) {
  std::set<std::string> names;
  for (auto it = std::sregex_iterator(text.begin(), text.end(), pattern);
       it != std::sregex_iterator(); ++it) {
    names.insert((*it)[group].str());
  }
  return names;
}

}  // namespace

std::set<std::string> VtdlNames(const std::string& text) {
  static const std::regex kName(R"(\bVTDL_[A-Z0-9_]+)");
  return Matches(text, kName, 0);
}

std::set<std::string> DefinedNames(const std::string& header, std::string_view prefix) {
  // The prefix goes into both patterns unescaped, so it must hold no characters special to regular
  // expressions.
  const std::string p(prefix);
  const std::regex enumerator("\\b(" + p + "[A-Z0-9_]*)\\s*=");
  const std::regex macro("#define\\s+(" + p + "[A-Z0-9_]*)");
  std::set<std::string> names = Matches(header, enumerator, 1);
  names.merge(Matches(header, macro, 1));
  return names;
}

std::vector<std::string> ExportedNames(const std::string& script_text) {
  static const std::regex kComment(R"(/\*[\s\S]*?\*/|#[^\n]*)");
  // Comments go first, since a "global:" or a semicolon inside one would be taken for script text.
  const std::string version_script = std::regex_replace(script_text, kComment, " ");
  std::vector<std::string> names;
  size_t at = version_script.find("global:");
  while (at != std::string::npos) {
    const size_t begin = at + 7;
    const size_t end = version_script.find_first_of(":}", begin);
    std::string list =
        version_script.substr(begin, end == std::string::npos ? std::string::npos : end - begin);
    // Up to the next section label ("local:" and the like) or the node's end.
    if (end != std::string::npos && version_script[end] == ':') {
      // For "global: foo; bar; local: *;" the list still ends in "local"; cutting at the last
      // separator leaves " foo; bar;".
      const size_t label = list.find_last_of(" \t\n;");
      list = list.substr(0, label == std::string::npos ? 0 : label);
    }
    std::istringstream items(list);
    std::string item;
    while (std::getline(items, item, ';')) {
      const std::string name = Trim(item);
      std::string cleaned;
      // Trim leaves line breaks in place, so they are dropped here; the blank piece after the last
      // semicolon becomes empty and is skipped.
      for (char c : name) {
        if (c != '\n' && c != ' ' && c != '\t') cleaned.push_back(c);
      }
      if (!cleaned.empty()) names.push_back(cleaned);
    }
    at = version_script.find("global:", begin);
  }
  return names;
}

}  // namespace docs_test
