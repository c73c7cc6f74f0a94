// The reference pages against the code: every exported function has a page
// whose statuses match the header's, every status of the status-name table
// is in status-codes.md, and every key of the configuration table is in
// settings.md with its id, INI name, type, default, range and editability.
// Both sides are read from the code: the linker map, the header, the status
// names and a configuration table as the library builds it.
#include <gtest/gtest.h>

#include <zlib.h>

#include <climits>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>

#include "api/status_names.h"
#include "cache/vt_cache.h"
#include "common/query_types.h"
#include "config/vt_configure.h"
#include "doc_text.h"
#include "logging/log_line.h"
#include "support/temp_folder.h"
#include "vantorlib.h"

namespace {

using docs_test::DefinedNames;
using docs_test::ExportedNames;
using docs_test::Plain;
using docs_test::ReadText;
using docs_test::Section;
using docs_test::TableRows;
using docs_test::VtdlNames;

const std::string kSource = VANTOR_SOURCE_DIR;
const std::string kDocs = kSource + "/docs";

std::string Doc(const std::string& name) {
  bool found = false;
  std::string text = ReadText(kDocs + "/" + name, &found);
  EXPECT_TRUE(found) << "docs/" << name << " is missing";
  return text;
}

// The status names of the code, by value.
std::map<int32_t, std::string> CodeStatuses() {
  std::map<int32_t, std::string> statuses;
  for (int32_t code = 0; code < 1000; ++code) {
    const std::string_view name = corvane::vantor::PublicStatusName(code);
    if (!name.empty()) statuses[code] = std::string(name);
  }
  return statuses;
}

std::set<std::string> StatusNamesIn(const std::string& text) {
  std::set<std::string> all;
  for (const auto& [code, name] : CodeStatuses()) all.insert(name);
  std::set<std::string> found;
  for (const std::string& name : VtdlNames(text)) {
    if (all.count(name)) found.insert(name);
  }
  return found;
}

// The comment that ends right before the declaration of `function`.
std::string HeaderComment(const std::string& header, const std::string& function) {
  const std::regex declaration("VTDL_EXPORT\\s+int32_t\\s+VTDL_CALL\\s+" + function + "\\s*\\(");
  std::smatch m;
  if (!std::regex_search(header, m, declaration)) return {};
  const size_t at = static_cast<size_t>(m.position(0));
  const size_t close = header.rfind("*/", at);
  const size_t open = close == std::string::npos ? std::string::npos : header.rfind("/*", close);
  if (open == std::string::npos) return {};
  if (header.find_first_not_of(" \t\n", close + 2) != at) return {};
  return header.substr(open, close + 2 - open);
}

TEST(DocsDrift, EveryExportedFunctionHasItsPage) {
  const auto exported = ExportedNames(ReadText(kSource + "/src/api/vantorlib.map"));
  ASSERT_FALSE(exported.empty());
  const std::string header = ReadText(kSource + "/include/vantorlib.h");
  const std::string index = Doc("README.md");
  std::set<std::string> names;
  for (const std::string& function : exported) {
    SCOPED_TRACE(function);
    names.insert(function);
    const std::string page = Doc("api/" + function + ".md");
    EXPECT_EQ(page.rfind("# " + function + "\n", 0), 0u) << "the page's title";
    for (const char* section :
         {"Synopsis", "Description", "Parameters", "Return value", "Thread safety", "Example"}) {
      EXPECT_FALSE(Section(page, section).empty()) << "no section " << section;
    }
    EXPECT_NE(Section(page, "Synopsis").find(function + "("), std::string::npos);
    EXPECT_NE(index.find("(api/" + function + ".md)"), std::string::npos) << "not in the index";

    // The statuses the header states for the function are the page's.
    const std::string comment = HeaderComment(header, function);
    EXPECT_FALSE(comment.empty()) << "no comment before the declaration in vantorlib.h";
    const auto stated = StatusNamesIn(comment);
    EXPECT_FALSE(stated.empty());
    EXPECT_EQ(stated, StatusNamesIn(Section(page, "Return value")));
  }
  // No page of a function that is not exported, no export missing in the header.
  for (const auto& entry : std::filesystem::directory_iterator(kDocs + "/api")) {
    EXPECT_TRUE(names.count(entry.path().stem().string())) << entry.path();
  }
  const std::regex declaration(R"(VTDL_EXPORT\s+int32_t\s+VTDL_CALL\s+(\w+)\s*\()");
  std::set<std::string> declared;
  for (auto it = std::sregex_iterator(header.begin(), header.end(), declaration);
       it != std::sregex_iterator(); ++it) {
    declared.insert((*it)[1].str());
  }
  EXPECT_EQ(declared, names);
}

TEST(DocsDrift, EveryStatusIsInStatusCodes) {
  const auto statuses = CodeStatuses();
  ASSERT_FALSE(statuses.empty());
  std::map<std::string, std::string> documented;  // value -> name
  for (const auto& row : TableRows(Section(Doc("status-codes.md"), "Statuses"))) {
    if (row.size() < 4 || row[0].empty() || !std::isdigit(static_cast<unsigned char>(row[0][0]))) {
      continue;
    }
    documented[row[0]] = Plain(row[1]);
  }
  for (const auto& [code, name] : statuses) {
    EXPECT_EQ(documented[std::to_string(code)], name) << "status " << code;
  }
  EXPECT_EQ(documented.size(), statuses.size()) << "a row for a status the code does not have";
}

std::wstring Wide(const std::string& text) { return std::wstring(text.begin(), text.end()); }

// One key of the configuration table, as settings.md gives it.
struct DocumentedSetting {
  std::string ini_name;
  std::string type;
  std::string default_value;
  std::string range;
  std::string after_start;
};

std::map<int32_t, DocumentedSetting> DocumentedSettings() {
  std::map<int32_t, DocumentedSetting> settings;
  for (const auto& row : TableRows(Doc("settings.md"))) {
    if (row.size() < 7 || row[0].empty() || !std::isdigit(static_cast<unsigned char>(row[0][0]))) {
      continue;
    }
    const int32_t id = std::stoi(row[0]);
    EXPECT_FALSE(settings.count(id)) << "two rows for key " << id;
    settings[id] = {Plain(row[2]), row[3], Plain(row[4], true), row[5], row[6]};
  }
  return settings;
}

// The first two numbers of a range cell ("`0` to `600000` ms").
bool ParseRange(const std::string& cell, int64_t* min, int64_t* max) {
  static const std::regex kNumbers(R"(`(-?\d+)`[^`]*`(-?\d+)`)");
  std::smatch m;
  if (!std::regex_search(cell, m, kNumbers)) return false;
  *min = std::stoll(m[1].str());
  *max = std::stoll(m[2].str());
  return true;
}

TEST(DocsDrift, EverySettingIsInSettingsWithItsProperties) {
  using corvane::vantor::VtConfigure;
  const auto documented = DocumentedSettings();
  const VtConfigure defaults(nullptr);
  size_t keys = 0;
  for (int32_t id = 0; id < 100000; ++id) {
    int32_t number = 0;
    std::wstring text;
    const bool integer = defaults.GetInteger(id, &number) == VTDL_OK;
    const bool string = defaults.GetString(id, &text) == VTDL_OK;
    if (!integer && !string) continue;
    ++keys;
    SCOPED_TRACE("key " + std::to_string(id));
    const auto it = documented.find(id);
    if (it == documented.end()) {
      ADD_FAILURE() << "not in settings.md";
      continue;
    }
    const DocumentedSetting& doc = it->second;
    EXPECT_EQ(doc.type, integer ? "integer" : "string");
    EXPECT_EQ(Wide(doc.default_value), integer ? std::to_wstring(number) : text) << "default";

    // The INI name reaches this key: loading it makes this key constant.
    VtConfigure loaded(nullptr);
    const std::wstring probe = integer ? std::to_wstring(number) : L"docs-probe";
    EXPECT_EQ(loaded.Set(Wide(doc.ini_name), probe, true), VTDL_OK) << doc.ini_name;
    EXPECT_EQ(integer ? loaded.SetInteger(id, number) : loaded.SetString(id, probe),
              VTDL_ACCESS_CONST_ERROR)
        << doc.ini_name << " names another key";

    // Editable once started, as the table says.
    VtConfigure started(nullptr);
    started.SetLimitedEdit(true);
    const uint32_t set = integer ? started.SetInteger(id, number) : started.SetString(id, text);
    EXPECT_EQ(doc.after_start, set == VTDL_OK ? "yes" : "no");

    if (integer) {
      int64_t min = 0;
      int64_t max = 0;
      ASSERT_TRUE(ParseRange(doc.range, &min, &max)) << doc.range;
      VtConfigure bounds(nullptr);
      EXPECT_EQ(bounds.SetInteger(id, static_cast<int32_t>(min)), VTDL_OK) << "min " << min;
      EXPECT_EQ(bounds.SetInteger(id, static_cast<int32_t>(max)), VTDL_OK) << "max " << max;
      if (min > INT32_MIN) {
        EXPECT_EQ(bounds.SetInteger(id, static_cast<int32_t>(min - 1)), VTDL_OUT_OF_BOUNDARY);
      }
      if (max < INT32_MAX) {
        EXPECT_EQ(bounds.SetInteger(id, static_cast<int32_t>(max + 1)), VTDL_OUT_OF_BOUNDARY);
      }
    }
  }
  EXPECT_GT(keys, 0u);
  EXPECT_EQ(documented.size(), keys) << "a row for a key the table does not have";
}

// A page that names a VTDL_ constant the headers do not define has drifted.
TEST(DocsDrift, PagesNameOnlyDefinedConstants) {
  std::set<std::string> defined = DefinedNames(ReadText(kSource + "/include/vantorlib.h"), "VTDL_");
  defined.merge(DefinedNames(ReadText(kSource + "/include/vantorlib_counters.h"), "VTDL_"));
  ASSERT_TRUE(defined.count("VTDL_OK"));
  for (const auto& entry : std::filesystem::recursive_directory_iterator(kDocs)) {
    if (entry.path().extension() != ".md") continue;
    for (const std::string& name : VtdlNames(ReadText(entry.path().string()))) {
      if (name.back() == '_') continue;  // a prefix named in prose ("VTDL_CONFIG_KEY_")
      EXPECT_TRUE(defined.count(name)) << entry.path() << " names " << name;
    }
  }
}

}  // namespace

namespace {

// The bytes of the first hex dump ("00000000: 3300 0000 ...  ascii") in `text`.
std::string DumpBytes(const std::string& text) {
  std::string bytes;
  const size_t fence = text.find("```");
  const size_t end = fence == std::string::npos ? fence : text.find("```", fence + 3);
  std::istringstream lines(text.substr(fence + 3, end - fence - 3));
  std::string line;
  while (std::getline(lines, line)) {
    const size_t colon = line.find(": ");
    if (colon == std::string::npos) continue;
    std::string hex = line.substr(colon + 2, line.find("  ", colon + 2) - colon - 2);
    std::erase(hex, ' ');
    for (size_t i = 0; i + 1 < hex.size(); i += 2) {
      bytes.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    }
  }
  return bytes;
}

using corvane::vantor::support::TempFolder;

// The worked example of cache-file.md is a file the library's reader takes,
// and its checksum is the one the page tells how to compute.
TEST(DocsDrift, CacheFileExampleIsReadByTheLibrary) {
  const std::string example = Section(Doc("cache-file.md"), "Worked example");
  const std::string bytes = DumpBytes(example);
  ASSERT_GT(bytes.size(), 12u);

  // zlib.crc32(header with a zero checksum + plain body, 0xFFFFFFFF) ^ 0xFFFFFFFF
  std::string message = bytes.substr(0, 4) + std::string(4, '\0');
  for (size_t i = 8; i < bytes.size(); ++i) message.push_back(static_cast<char>(~bytes[i]));
  const uint32_t recipe =
      static_cast<uint32_t>(crc32(0xFFFFFFFFul, reinterpret_cast<const Bytef*>(message.data()),
                                  static_cast<uInt>(message.size()))) ^
      0xFFFFFFFFu;
  uint32_t stored = 0;
  for (int i = 3; i >= 0; --i) stored = (stored << 8) | static_cast<uint8_t>(bytes[4 + i]);
  EXPECT_EQ(recipe, stored);

  const TempFolder dir("vt-docs-cache-");
  ASSERT_FALSE(dir.path().empty());
  const std::string path = dir.path().string() + "/example.dat";
  {
    std::ofstream out(path, std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }
  const std::wstring folder = dir.Wide();
  {
    corvane::vantor::vtCache cache(10, nullptr, nullptr);
    cache.Init(L"example.dat", &folder);
    ASSERT_TRUE(std::filesystem::exists(path)) << "the reader discarded the example";
    for (const auto& [key, value] :
         {std::pair<std::string, std::string>{"vnr/a", "{\"v\":1}"}, {"vnr/b", "ok"}}) {
      corvane::vantor::QueryResponse answer;
      ASSERT_TRUE(cache.Query(key, &answer)) << key;
      EXPECT_EQ(std::string(answer.body.begin(), answer.body.end()), value);
    }
  }
  // Written back at the end, byte for byte the same file.
  EXPECT_EQ(ReadText(path), bytes);
}

}  // namespace

namespace {

// The example lines of log.md are lines the logger composes from their parts.
TEST(DocsDrift, LogExampleLinesHaveTheLoggersFormat) {
  const std::string format = Section(Doc("log.md"), "Line format");
  const size_t example = format.find("For example:");
  ASSERT_NE(example, std::string::npos);
  const size_t open = format.find("```\n", example);
  const size_t close = format.find("```", open + 4);
  std::istringstream lines(format.substr(open + 4, close - open - 4));
  static const std::regex kLine(
      R"(^(\S+ \S+ \+0000) \[(\d+):(\d+)\] \[ *(\S+)\] \[ *(\S+)\] \[(\S+) *\( *(\d+)\)\] \[([^\]]*)\]\t(.*)$)");
  std::string line;
  int checked = 0;
  while (std::getline(lines, line)) {
    SCOPED_TRACE(line);
    std::smatch m;
    ASSERT_TRUE(std::regex_match(line, m, kLine));
    corvane::vantor::LogLineFields fields;
    const std::string stamp = m[1], tag = m[4], file = m[6], function = m[8], message = m[9];
    fields.stamp = stamp;
    fields.pid = std::stoi(m[2]);
    fields.tid = std::stoll(m[3]);
    fields.tag = tag;
    fields.level = 99;
    for (unsigned level = 0; level < 6; ++level) {
      if (m[5] == corvane::vantor::LogLevelName(level)) fields.level = level;
    }
    fields.file = file;
    fields.line = std::stoi(m[7]);
    fields.function = function;
    fields.message = message;
    std::string composed;
    corvane::vantor::ComposeLogLine(fields, composed);
    EXPECT_EQ(composed, line + "\n");
    ++checked;
  }
  EXPECT_GT(checked, 0);
}

}  // namespace

namespace {

// Every field of the counter block, as vantorlib_counters.h lays it out, is a
// row of counters.md with the same offset.
TEST(DocsDrift, EveryCounterFieldIsInCountersWithItsOffset) {
  const std::string header = ReadText(kSource + "/include/vantorlib_counters.h");
  static const std::regex kField(
      R"((?:uint32_t|uint64_t|unsigned char)\s+(\w+)[^;]*;\s*/\*\s*(\d+))");
  std::map<std::string, std::string> fields;  // name -> offset
  for (auto it = std::sregex_iterator(header.begin(), header.end(), kField);
       it != std::sregex_iterator(); ++it) {
    fields[(*it)[1].str()] = (*it)[2].str();
  }
  ASSERT_GT(fields.size(), 10u);
  std::map<std::string, std::string> documented;
  static const std::regex kName(R"(^`(\w+))");
  for (const auto& row : TableRows(Section(Doc("counters.md"), "The block"))) {
    std::smatch m;
    if (row.size() < 2 || !std::regex_search(row[1], m, kName)) continue;
    documented[m[1].str()] = row[0];
  }
  EXPECT_EQ(documented, fields);
}

}  // namespace
