/*
 * Checks the text of log lines on their way from the logging macros through CCNamedLog and CCLog
 * to the file or standard output, and the helpers that build parts of a line. The fixture tests
 * make a CCLog from an INI file and compare what it wrote; the tests of the composer, function
 * names and error codes call their functions directly. Lines for the file are queued, so a test
 * flushes the log or replaces the global one before it reads the file. g_formatted is shared state
 * and has to be reset before it is used.
 */
#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <regex>
#include <thread>

#include "log_test_util.h"
#include "logging/cc_log.h"
#include "logging/function_tracer.h"
#include "logging/log.h"
#include "logging/log_line.h"
#include "logging/log_msg_helper.h"

namespace corvane::vantor::log_test {
namespace {

int g_formatted = 0;  // how often a Counted argument was turned into text

struct Counted {
  int value;
};

}  // namespace
}  // namespace corvane::vantor::log_test

// A specialization must stand in a namespace that encloses fmt, so the test's namespaces close
// above and reopen below. The int base class supplies parse().
template <>
struct fmt::formatter<corvane::vantor::log_test::Counted> : fmt::formatter<int> {
  template <typename Ctx>
  auto format(const corvane::vantor::log_test::Counted& c, Ctx& ctx) const {
    ++corvane::vantor::log_test::g_formatted;
    return fmt::formatter<int>::format(c.value, ctx);
  }
};

namespace corvane::vantor::log_test {
namespace {

// Matches a stamp such as 2024/01/31 13:05:09:042 +0000, with milliseconds after the last colon.
// It has no anchors, so it can be embedded in longer patterns.
const char* const kStamp = R"(\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2}:\d{3} \+0000)";

class LogLineTest : public LogTest {
 protected:
  std::map<std::string, std::string> Keys(const std::string& level) {
    auto keys = Defaults();
    keys["LogLevel"] = level;
    keys["LogBuf"] = "0";
    return keys;
  }
};

TEST_F(LogLineTest, WrittenLineHasTheFixedLayout) {
  auto log = MakeLog(Keys("0"));
  auto named = std::make_shared<CCNamedLog>(log, L"FILE");
  const std::wstring wide = L"wide";
  // Keep this call on one line and the next statement directly below it: the expected line number
  // is computed there as __LINE__ - 1.
  VT_LOG(named, VT_WARN, "Integer key {0} not found! {1} {2} {3}", 42, true, false, wide);
  const int line = __LINE__ - 1;
  log->Flush(0);
  const std::string text = ReadAll(LogFile());
  // The file name is padded to 25 columns, here 17 characters and 8 spaces. The line number is
  // padded to three, so the optional space lets the test move between two-digit and three-digit
  // lines.
  const std::string pattern =
      std::string("^") + kStamp +
      R"( \[\d{5,}:\d+\] \[FILE\] \[ WARN\] \[log_line_test\.cpp {8}\( ?)" + std::to_string(line) +
      R"(\)\] \[log_test::\{anonymous\}::LogLineTest_WrittenLineHasTheFixedLayout_Test::TestBody\]\tInteger key 42 not found! True False wide\n$)";
  EXPECT_TRUE(std::regex_match(text, std::regex(pattern))) << text;
  // The process id field is the real one, zero-padded to five digits.
  char pid[16];
  std::snprintf(pid, sizeof(pid), "[%05d:", CurrentProcessId());
  EXPECT_NE(text.find(pid), std::string::npos) << text;
}

TEST_F(LogLineTest, SuppressedMessagesAreNotFormatted) {
  auto log = MakeLog(Keys("2"));
  auto named = std::make_shared<CCNamedLog>(log, L"GLOB");
  g_formatted = 0;
  // Level 2 is INFO, so DEBUG falls below the threshold. The unchanged counter proves that the
  // level is tested before the arguments are turned into text, not just before the write.
  VT_LOG(named, VT_DEBUG, "debug {0}", Counted{1});
  EXPECT_EQ(g_formatted, 0);
  VT_LOG(named, VT_INFO, "info {0}", Counted{2});
  EXPECT_EQ(g_formatted, 1);
  log->Flush(0);
  const auto lines = Lines(ReadAll(LogFile()));
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("[ INFO]"), std::string::npos);
  EXPECT_NE(lines[0].find("\tinfo 2"), std::string::npos);

  // Without any destination nothing is formatted either.
  auto nowhere = std::make_shared<CCNamedLog>(std::make_shared<CCLog>(L"", true), L"GLOB");
  VT_LOG(nowhere, VT_FATAL, "fatal {0}", Counted{3});
  // Still 1 from the INFO message: even FATAL costs no formatting when the log has neither a file
  // nor standard output.
  EXPECT_EQ(g_formatted, 1);
}

TEST_F(LogLineTest, StandardOutputWorksWithoutTheFile) {
  auto keys = Keys("0");
  keys["LogEnableStdOutput"] = "on";
  keys["LogFolderPath"] = (root_ / "missing_folder").string();
  ::testing::internal::CaptureStdout();
  // The capture must already be running here, because the constructor itself reports the file it
  // could not open.
  auto log = MakeLog(keys);
  EXPECT_FALSE(log->file_open());
  CCNamedLog named(log, L"BHVR");
  VT_LOG(&named, VT_ERROR, "still {0}", "here");
  const std::string out = ::testing::internal::GetCapturedStdout();
  // The logger's own diagnostic about the file comes first, under TLOG.
  EXPECT_TRUE(std::regex_search(
      out,
      std::regex(R"(\[TLOG\] \[ERROR\] \[cc_log\.cpp +\(  0\)\] \[\]\tunable to open the file )")))
      << out;
  EXPECT_TRUE(std::regex_search(
      out, std::regex(std::string(kStamp) + R"( \[\d+:\d+\] \[BHVR\] \[ERROR\] .*\tstill here\n)")))
      << out;
}

TEST(ComposeLogLineTest, FieldWidths) {
  LogLineFields f;
  f.stamp = "2024/01/31 13:05:09:042 +0000";
  f.pid = 42;
  f.tid = 777;
  f.tag = "RRON";
  f.level = 7;
  f.file = "a.cpp";
  f.line = 1234;
  f.function = "vtQuery";
  f.message = "m";
  std::string line;
  ComposeLogLine(f, line);
  // The process id is zero-padded to five digits and the thread id is written as it is. Level 7
  // has no name and gives UNKNOWN, and a four-digit line number widens its field instead of being
  // cut.
  EXPECT_EQ(line,
            "2024/01/31 13:05:09:042 +0000 [00042:777] [RRON] [UNKNOWN] "
            "[a.cpp                    (1234)] [vtQuery]\tm\n");
  f.tag = "AB";
  f.level = 2;
  f.line = 7;
  f.file = "a_rather_long_source_file_name.cpp";
  ComposeLogLine(f, line);
  // Short tags and level names are padded on the left, and a file name over 25 characters is kept
  // whole. Comparing the entire string also shows that ComposeLogLine replaces the old contents of
  // line rather than appending.
  EXPECT_EQ(line,
            "2024/01/31 13:05:09:042 +0000 [00042:777] [  AB] [ INFO] "
            "[a_rather_long_source_file_name.cpp(  7)] [vtQuery]\tm\n");

  // An overlong line is cut at 4,095 bytes and keeps its line feed.
  const std::string big(10000, 'x');
  f.message = big;
  ComposeLogLine(f, line);
  // The limit includes the line feed, so one byte less than kMaxLogLineBytes is left for the text.
  EXPECT_EQ(line.size(), kMaxLogLineBytes);
  EXPECT_EQ(line.back(), '\n');
}

TEST(ComposeLogLineTest, PartsOfTheLine) {
  EXPECT_STREQ(LogLevelName(0), "TRACE");
  EXPECT_STREQ(LogLevelName(5), "FATAL");
  EXPECT_STREQ(LogLevelName(6), "UNKNOWN");
  EXPECT_EQ(SourceBaseName("/work/src/pipeline/bucket_manager.cpp"), "bucket_manager.cpp");
  EXPECT_EQ(SourceBaseName("C:\\src\\a.cpp"), "a.cpp");
  EXPECT_EQ(SourceBaseName("plain.cpp"), "plain.cpp");

  LogTimeStamp stamp;
  MakeLogTimeStamp(stamp);
  EXPECT_TRUE(std::regex_match(std::string(stamp.view()), std::regex(kStamp))) << stamp.text;
}

TEST(QualifiedFunctionNameTest, FromPrettyFunction) {
  // Both forms drop the return type, the parameters and whatever follows them; only the shown form
  // also drops corvane::vantor::. The rows cover spaces and brackets that could mislead a simple
  // search: template arguments in the return type, operator(), a function pointer parameter and a
  // lambda, which is reported as its enclosing function.
  const struct {
    const char* pretty;
    const char* shown;      // in a VT_LOG line
    const char* qualified;  // in a tracer line
  } cases[] = {
      {"corvane::vantor::KRDStatus corvane::vantor::BucketManager::Query(const "
       "corvane::vantor::QUERY_INFO&, int)",
       "BucketManager::Query", "corvane::vantor::BucketManager::Query"},
      {"int32_t vtQuery(int64_t, vtQueryStruct*, void**)", "vtQuery", "vtQuery"},
      {"vtGetResultBlob", "vtGetResultBlob", "vtGetResultBlob"},
      {"corvane::vantor::CCLog::CCLog(const std::wstring&, bool)", "CCLog::CCLog",
       "corvane::vantor::CCLog::CCLog"},
      {"std::map<int, std::basic_string<char> > corvane::vantor::A::B() const", "A::B",
       "corvane::vantor::A::B"},
      {"void corvane::vantor::F<T>::G(T) [with T = int]", "F<T>::G", "corvane::vantor::F<T>::G"},
      {"bool corvane::vantor::X::operator()(int) const", "X::operator()",
       "corvane::vantor::X::operator()"},
      {"std::ostream& corvane::vantor::operator<<(std::ostream&, const X&)", "operator<<",
       "corvane::vantor::operator<<"},
      {"corvane::vantor::Foo::Bar()::<lambda(int)>", "Foo::Bar", "corvane::vantor::Foo::Bar"},
      {"static void FileSystem::FileSystemOp::Copy(int (*)(int))", "FileSystem::FileSystemOp::Copy",
       "FileSystem::FileSystemOp::Copy"},
      {"void corvane::vantor::{anonymous}::Helper()", "{anonymous}::Helper",
       "corvane::vantor::{anonymous}::Helper"},
      {"const char* corvane::vantor::LogLevelName(unsigned int)", "LogLevelName",
       "corvane::vantor::LogLevelName"},
      {"", "", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(QualifiedFunctionName(c.pretty, true), c.shown) << c.pretty;
    EXPECT_EQ(QualifiedFunctionName(c.pretty, false), c.qualified) << c.pretty;
  }
}

TEST(LogMsgHelperTest, RendersInternalCodes) {
  // The decimal part is signed and the hexadecimal part is the same 32 bits unsigned, so -1 shows
  // 0xffffffff. 131077 is 2 * 65536 + 5, hence 0x20005. A code without a name still shows both
  // numbers.
  const struct {
    int32_t code;
    const char* text;
  } cases[] = {
      {7, "7[0x7](KRD_NOT_FOUND)"},
      {0, "0[0x0](KRD_OK)"},
      {4660, "4660[0x1234](UNDEFINED ERROR)"},
      {65537, "65537[0x10001](KRD_OPEN_FAIL)"},
      {131077, "131077[0x20005](KRD_NO_CACHE_ITEM)"},
      {99, "99[0x63](UNDEFINED ERROR)"},
      {-1, "-1[0xffffffff](UNDEFINED ERROR)"},
  };
  for (const auto& c : cases) EXPECT_EQ(LogMsgHelper::GetMsg(c.code), c.text);
}

}  // namespace

namespace tracer_test {
// Defined outside the unnamed namespace so that its qualified name has no {anonymous} part. The
// early return checks that the exit line is written however the function is left.
void Traced(const CCNamedLog& log, bool early) {
  VT_TRACE_FUNCTION(log);
  if (early) return;
  VT_LOG(log, VT_INFO, "inside");
}
}  // namespace tracer_test

namespace {

TEST_F(LogLineTest, TracerWritesEntryAndExitAtTrace) {
  auto log = MakeLog(Keys("0"));
  auto named = std::make_shared<CCNamedLog>(log, L"GLOB");
  tracer_test::Traced(*named, false);
  tracer_test::Traced(*named, true);
  log->Flush(0);
  const auto lines = Lines(ReadAll(LogFile()));
  // Three lines from the first call (entry, message, exit) and two from the early return, which
  // skips the message.
  ASSERT_EQ(lines.size(), 5u) << ReadAll(LogFile());
  const std::regex entry(
      R"(\[GLOB\] \[TRACE\] \[log_line_test\.cpp +\(\d+\)\] \[corvane::vantor::log_test::tracer_test::Traced\]\t>>>$)");
  const std::regex exit(
      R"(\[GLOB\] \[TRACE\] \[log_line_test\.cpp +\(\d+\)\] \[corvane::vantor::log_test::tracer_test::Traced\]\t<<<$)");
  EXPECT_TRUE(std::regex_search(lines[0], entry)) << lines[0];
  // The message line has the shortened function name, while the tracer lines around it keep
  // corvane::vantor::.
  EXPECT_NE(lines[1].find("[log_test::tracer_test::Traced]\tinside"), std::string::npos)
      << lines[1];
  EXPECT_TRUE(std::regex_search(lines[2], exit)) << lines[2];
  EXPECT_TRUE(std::regex_search(lines[3], entry)) << lines[3];
  EXPECT_TRUE(std::regex_search(lines[4], exit)) << lines[4];

  // Above TRACE the tracer is silent. (The first log lets its file go first:
  // on Windows a file still open somewhere is removed only once closed.)
  named.reset();
  log.reset();
  fs::remove(LogFile());
  auto quiet_log = MakeLog(Keys("1"));
  // Returning early matters here: the INFO message would pass level 1 and the file would not be
  // empty.
  tracer_test::Traced(CCNamedLog(quiet_log, L"GLOB"), true);
  quiet_log->Flush(0);
  EXPECT_EQ(ReadAll(LogFile()), "");
}

TEST_F(LogLineTest, GlobalNamedLogIsReplaceable) {
  ASSERT_TRUE(GlobalNamedLog());
  auto log = MakeLog(Keys("0"));
  SetGlobalNamedLog(std::make_shared<CCNamedLog>(log, L"GLOB"));
  VT_LOG(GlobalNamedLog(), VT_INFO, "through the global log");
  // The local log still holds a reference, so the CCLog does not end here; the queued line has to
  // be written by the replacement itself.
  SetGlobalNamedLog(std::make_shared<CCNamedLog>(nullptr, L"GLOB"));  // writes what is queued
  EXPECT_NE(ReadAll(LogFile()).find("[GLOB] [ INFO]"), std::string::npos);
  EXPECT_FALSE(GlobalNamedLog()->IsLevelEnabled(VT_FATAL));
}

// A thread keeps its own reference to the global log. When it ends after
// the log was replaced it does not end the log (closing its file waits for
// the log's locks, and a Windows thread ends under the loader lock): the
// next replacement does.
TEST_F(LogLineTest, AThreadsEndLeavesAReplacedLogToTheNextReplacement) {
  // A weak reference observes when the log ends without keeping it alive. Moving log into the
  // global one below leaves the test no strong reference of its own.
  std::weak_ptr<CCLog> first;
  {
    auto log = MakeLog(Keys("0"));
    first = log;
    SetGlobalNamedLog(std::make_shared<CCNamedLog>(std::move(log), L"GLOB"));
  }
  // The two promises fix the order: the thread logs and so takes its reference, the global log is
  // replaced, and only then may the thread end.
  std::promise<void> read, replaced;
  std::thread thread([&] {
    VT_LOG(GlobalNamedLog(), VT_INFO, "from a thread that outlives its log's time");
    read.set_value();
    replaced.get_future().wait();
  });
  read.get_future().wait();
  SetGlobalNamedLog(std::make_shared<CCNamedLog>(nullptr, L"GLOB"));
  replaced.set_value();
  thread.join();
  EXPECT_FALSE(first.expired()) << "the thread's end ended the log";

  // The log is released by this second replacement, not by the one made while the thread still
  // held its reference.
  SetGlobalNamedLog(std::make_shared<CCNamedLog>(nullptr, L"GLOB"));
  EXPECT_TRUE(first.expired());
  EXPECT_NE(ReadAll(LogFile()).find("outlives its log's time"), std::string::npos);
}

}  // namespace
}  // namespace corvane::vantor::log_test
