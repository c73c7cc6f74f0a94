// What docs/log.md says of the log, run against a log the library writes:
// the entries and their continuation lines, the awk parser the page gives,
// the modes of the files, and a LogFolderPath that must exist. Each test is
// the first in its process to create a handle, so its log INI is the one read.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "doc_text.h"
#include "fixtures/child_process.h"
#include "fixtures/ref_server.h"
#include "support/scoped_state.h"
#include "support/temp_folder.h"
#include "vantorlib.h"

namespace {

namespace fx = corvane::vantor::fixtures;
namespace support = corvane::vantor::support;
namespace fs = std::filesystem;

// Holds each quoted sentence of the page against the page's text, then checks the stated behaviour
// on real files, so a change to either side alone fails. The first test logs one query to a local
// TLS server, counts lines and entries with a regex, and compares those counts with what the
// page's awk program makes of the same log. The second starts the library with a log folder that
// is absent. Both put the INI in a temporary folder and create the handle while that folder is the
// current directory.
const std::string kLogPage = std::string(VANTOR_SOURCE_DIR) + "/docs/log.md";

// Reading word by word turns each run of blanks or line breaks into one space, so a sentence
// wrapped over two lines of the page still matches.
std::string Flowing(const std::string& text) {
  std::string out;
  std::istringstream in(text);
  for (std::string word; in >> word;) out += (out.empty() ? "" : " ") + word;
  return out;
}

// Both sides go through Flowing, so only wrapping may differ; Markdown marks such as backquotes
// must match. Being a macro, it reports a failure at the line of the calling test.
#define EXPECT_LOG_PAGE_SAYS(sentence)                                                         \
  EXPECT_NE(Flowing(docs_test::ReadText(kLogPage)).find(Flowing(sentence)), std::string::npos) \
      << "docs/log.md no longer says: " << (sentence)

// The first ```awk block of the page.
std::string AwkProgram() {
  const std::string page = docs_test::ReadText(kLogPage);
  const size_t open = page.find("```awk\n");
  if (open == std::string::npos) return "";
  // The opening fence is 7 characters long: three backquotes, "awk" and the line break.
  const size_t start = open + 7;
  // Without a closing fence the count is still huge, so the rest of the page is returned.
  return page.substr(start, page.find("```", start) - start);
}

// A log INI in `folder` for a log in `log_folder`, everything written.
void WriteLogIni(const support::TempFolder& folder, const std::string& log_folder) {
  folder.Write("vantorlib_log.ini",
               "[OZCOMMONLOGGING]\nLogEnable=1\nLogLevel=0\nLogBuf=0\n"
               "LogFolderPath=" +
                   log_folder + "\n");
  // Set outright, so that the mode does not depend on the umask.
  fs::permissions(folder.At("vantorlib_log.ini"), fs::perms(0644));
}

TEST(DocsLogClaims, TheParserOfThePageReadsARealLog) {
  fx::RefServer server{fx::RefServerOptions{.tls = true}};
  VT_START_OR_SKIP(server);
  support::TempFolder root("vt-docs-log-");
  fs::create_directories(root.At("logs"));
  fs::create_directories(root.At("tmp"));
  WriteLogIni(root, root.File("logs"));
  support::ScopedEnv tmpdir("TMPDIR", root.File("tmp"));
  // Under this umask a plain create with 0644 would give 0600, so the mode check at the end passes
  // only if the library gets past the umask.
  support::ScopedUmask umask(077);
  uint64_t h = 0;
  {
    // The INI lies in this folder, which has to be current while the handle is created; the old
    // directory returns with the end of the block.
    support::ScopedCurrentPath here(root.path());
    ASSERT_EQ(vtCreateHandle(VTDL_BEHAVIOR, VTDL_QUERY, &h), VTDL_OK);
  }
  const std::string host = server.host() + ":" + std::to_string(server.port());
  ASSERT_EQ(vtSetConfigString(h, VTDL_CONFIG_KEY_SERVER_HOST, support::WideText(host).c_str()),
            VTDL_OK);
  ASSERT_EQ(vtSetConfigString(h, VTDL_CONFIG_KEY_CA_INFO_PATH,
                              support::WideText(server.ca_file()).c_str()),
            VTDL_OK);
  ASSERT_EQ(vtSetConfigString(h, VTDL_CONFIG_KEY_DATA_PATH, root.Wide().c_str()), VTDL_OK);
  ASSERT_EQ(vtSetConfigInteger(h, VTDL_CONFIG_KEY_ENABLE_TRUE_DNS, 0), VTDL_OK);
  ASSERT_EQ(vtStartService(h), VTDL_OK);
  uint8_t digest[VTDL_DIGEST_SIZE] = {7};
  vtBehaviorKeysV1 keys{VTDL_BEHAVIOR_KEYS_VERSION_1, 1, 2, 0, digest, "docs-engine"};
  const vtQueryStruct para{VTDL_QUERY_STRUCT_VERSION, 0, h};
  const uint8_t input[] = "logged";
  vtResultStruct* result = nullptr;
  // Length 6 leaves out the terminator of the literal. A failure here does not end the test, so
  // the result and the handle are still released.
  EXPECT_EQ(vtQuery(&para, &keys, input, 6, &result), VTDL_OK);
  vtDeleteResult(result);
  // Deleted before the log is read: the regex count and awk read the file separately and must see
  // the same lines.
  ASSERT_EQ(vtDeleteHandle(h), VTDL_OK);

  const fs::path log = root.At("logs/vantorlib_diagnostic.log");
  const std::string text = support::ReadTextFile(log);
  ASSERT_FALSE(text.empty());
  // Entries start at the documented pattern; the rest continue them.
  EXPECT_LOG_PAGE_SAYS(
      "A line starts a new entry exactly when it begins with a time stamp "
      "followed by \" [\" and digits");
  const std::regex start(
      R"(^[0-9]{4}/[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}:[0-9]{3} \+0000 \[[0-9]+:)");
  size_t lines = 0, entries = 0;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line); ++lines) {
    if (std::regex_search(line, start)) ++entries;
  }
  // With only one-line entries the two counts would be equal, and the joining of continuation
  // lines would go untested.
  ASSERT_GT(lines, entries) << "a log of a start and a TLS question has continuation lines";

  const std::string program = AwkProgram();
  ASSERT_FALSE(program.empty()) << "docs/log.md has no awk block";
  support::WriteTextFile(root.At("vantorlib_log.awk"), program);
  const std::string out = root.File("parsed.tsv");
  ASSERT_EQ(fx::RunProgram(
                {fx::FindProgram("awk"), "-f", root.File("vantorlib_log.awk"), log.string()}, out),
            0)
      << support::ReadTextFile(out);
  size_t records = 0, counted = 0, multi = 0;
  bool table = false;
  std::istringstream parsed(support::ReadTextFile(out));
  for (std::string record; std::getline(parsed, record); ++records) {
    // Eight fields, then the message (which may hold tabs of its own).
    std::vector<std::string> fields;
    size_t from = 0;
    // Cuts at the first eight tabs. If a record has fewer, the last piece is stored and `from`
    // becomes npos, which the assertion after the loop reports.
    for (int i = 0; i < 8 && from != std::string::npos; ++i) {
      const size_t tab = record.find('\t', from);
      fields.push_back(record.substr(from, tab == std::string::npos ? tab : tab - from));
      from = tab == std::string::npos ? tab : tab + 1;
    }
    ASSERT_NE(from, std::string::npos) << record;
    fields.push_back(record.substr(from));
    ASSERT_EQ(fields.size(), 9u) << record;
    // The whole stamp: 10 for the date, 12 for the time with milliseconds, 5 for the offset and 2
    // spaces make 29.
    EXPECT_EQ(fields[0].size(), 29u) << record;
    EXPECT_TRUE(fields[3] == "BHVR" || fields[3] == "GLOB") << record;
    EXPECT_TRUE(fields[4] == "TRACE" || fields[4] == "DEBUG" || fields[4] == "INFO" ||
                fields[4] == "WARN" || fields[4] == "ERROR")
        << record;
    EXPECT_TRUE(std::regex_match(fields[5], std::regex(R"([A-Za-z0-9_.]+\.(cpp|h)\([0-9]+\))")))
        << record;
    // The eighth field is the number of log lines the entry covers.
    const size_t n = std::stoul(fields[7]);
    counted += n;
    if (n > 1) ++multi;
    // The settings table the start logs: one entry of many lines.
    if (n > 10 && fields[8].find("ServerHost") != std::string::npos) table = true;
  }
  // Entries of 1, 1 and 12 lines must give 3 records whose counts add up to 14, so no line is lost
  // or counted twice.
  EXPECT_EQ(records, entries);
  EXPECT_EQ(counted, lines);
  EXPECT_GT(multi, 0u);
  EXPECT_TRUE(table) << "no settings table of many lines among the entries";

  EXPECT_LOG_PAGE_SAYS("A new log file gets mode 0644 whatever the umask");
  struct stat st {};
  ASSERT_EQ(stat(log.c_str(), &st), 0);
  // The mask drops the file type and keeps the permission bits with setuid, setgid and sticky, so
  // none of those may be set either.
  EXPECT_EQ(st.st_mode & 07777, 0644u);
  EXPECT_LOG_PAGE_SAYS("The lock file is created with mode 0600, owner only");
  ASSERT_EQ(stat(root.File("tmp/VANTORLIB_ROLL.lck").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
}

TEST(DocsLogClaims, LogFolderPathMustExist) {
  EXPECT_LOG_PAGE_SAYS("`LogFolderPath` must exist: the library does not create it.");
  support::TempFolder root("vt-docs-log-folder-");
  WriteLogIni(root, root.File("missing"));
  support::ScopedEnv tmpdir("TMPDIR", root.path().string());
  uint64_t h = 0;
  {
    support::ScopedCurrentPath here(root.path());
    // A missing log folder does not make creating the handle fail.
    ASSERT_EQ(vtCreateHandle(VTDL_FILE, VTDL_NO_SOCKET, &h), VTDL_OK);
  }
  EXPECT_FALSE(fs::exists(root.At("missing")));
  EXPECT_EQ(vtDeleteHandle(h), VTDL_OK);
}

}  // namespace
