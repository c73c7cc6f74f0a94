#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "config/vt_configure.h"
#include "platform/code_page.h"
#include "support/planted_files.h"
#include "support/temp_folder.h"
#include "vantorlib.h"

namespace {

namespace support = corvane::vantor::support;

using corvane::vantor::VtConfigure;
using namespace std::string_literals;

// One key's expected state after the load: its value and whether it is const.
struct Expect {
  int32_t key;
  int32_t value;
  bool is_const;
};

struct IniCase {
  const char* name;
  std::string content;
  const wchar_t* section;
  int32_t status;
  // May be empty, in which case the status alone is checked.
  std::vector<Expect> expect;
};

class IniLoadTest : public ::testing::Test {
 protected:
  std::shared_ptr<VtConfigure> cfg_ =
      std::make_shared<VtConfigure>(corvane::vantor::GlobalNamedLog());
  support::TempFolder tmp_;

  // Finds out whether a key is const by setting it to the value it should already hold: a const
  // key refuses, a free one accepts and is left unchanged. This works only while limited edit is
  // off, as in a new configuration; otherwise a free but non-editable key would be refused too.
  void CheckInteger(const Expect& e) {
    int32_t v = 0;
    ASSERT_EQ(cfg_->GetInteger(e.key, &v), VTDL_OK);
    EXPECT_EQ(v, e.value) << "key " << e.key;
    EXPECT_EQ(cfg_->SetInteger(e.key, e.value), e.is_const ? VTDL_ACCESS_CONST_ERROR : VTDL_OK)
        << "key " << e.key;
  }
  // Ignores the status of GetString, so callers should compare the result with a non-empty text.
  std::wstring String(int32_t key) {
    std::wstring s;
    cfg_->GetString(key, &s);
    return s;
  }
};

TEST_F(IniLoadTest, SyntaxCases) {
  // In the out of range row, 300000 exceeds the cache size's maximum of 100000, so 5000 is stored
  // and locked while the load itself still returns VTDL_OK. In the line-end row a lone CR ends a
  // line just as LF does, which puts QueryTimeout on a line of its own; the tabs and blanks around
  // its name and value are trimmed, giving 77.
  const std::vector<IniCase> cases = {
      {"lower-case section and key",
       "[vtdl_file]\nthreadcount = 8\n",
       L"VTDL_FILE",
       VTDL_OK,
       {{VTDL_CONFIG_KEY_THREAD_COUNT, 8, true}}},
      {"empty value is skipped",
       "[VTDL_FILE]\nThreadCount=\nCacheSize = 10\n",
       L"VTDL_FILE",
       VTDL_OK,
       {{VTDL_CONFIG_KEY_THREAD_COUNT, 5, false}, {VTDL_CONFIG_KEY_CACHE_SIZE, 10, true}}},
      {"repeated key keeps the last value",
       "[VTDL_FILE]\nCacheSize=100\nCacheSize=200\n",
       L"VTDL_FILE",
       VTDL_OK,
       {{VTDL_CONFIG_KEY_CACHE_SIZE, 200, true}}},
      {"repeated section adds to the first",
       "[VTDL_FILE]\nCacheSize=100\n[VTDL_BEHAVIOR]\nCacheSize=7\n[VTDL_FILE]\nBucketSize=50\n",
       L"VTDL_FILE",
       VTDL_OK,
       {{VTDL_CONFIG_KEY_CACHE_SIZE, 100, true}, {VTDL_CONFIG_KEY_BUCKET_SIZE, 50, true}}},
      {"byte-order mark hides the first header",
       "\xEF\xBB\xBF[VTDL_FILE]\nThreadCount=8\n",
       L"VTDL_FILE",
       VTDL_FAIL,
       {{VTDL_CONFIG_KEY_THREAD_COUNT, 5, false}}},
      {"a trailing comment is part of the value",
       "[VTDL_FILE]\nThreadCount = 8 ; eight workers\nCacheSize=9\n",
       L"VTDL_FILE",
       VTDL_OK,
       {{VTDL_CONFIG_KEY_THREAD_COUNT, 5, false}, {VTDL_CONFIG_KEY_CACHE_SIZE, 9, true}}},
      {"missing section",
       "[VTDL_BEHAVIOR]\nThreadCount=8\n",
       L"VTDL_FILE",
       VTDL_FAIL,
       {{VTDL_CONFIG_KEY_THREAD_COUNT, 5, false}}},
      {"unknown key does not stop the others",
       "[VTDL_FILE]\nNoSuchKey=1\nThreadCount=9\n",
       L"VTDL_FILE",
       VTDL_OK,
       {{VTDL_CONFIG_KEY_THREAD_COUNT, 9, true}}},
      {"out of range takes the default and is const; letters change nothing",
       "[VTDL_FILE]\nCacheSize=300000\nBucketSize=many\nThreadCount=+42\n",
       L"VTDL_FILE",
       VTDL_OK,
       {{VTDL_CONFIG_KEY_CACHE_SIZE, 5000, true},
        {VTDL_CONFIG_KEY_BUCKET_SIZE, 100, false},
        {VTDL_CONFIG_KEY_THREAD_COUNT, 42, true}}},
      {"comments, blanks, CR and CR LF line ends, keys before any section",
       "ThreadCount=1\r; CacheSize=1\r\n  # BucketSize=1\n  [ VTDL_FILE ]  \r\n\t "
       "QueryTimeout\t=\t77 \r"
       "line without equals sign\nLowSpeedLimit=3",
       L"VTDL_FILE",
       VTDL_OK,
       {{VTDL_CONFIG_KEY_THREAD_COUNT, 5, false},
        {VTDL_CONFIG_KEY_CACHE_SIZE, 5000, false},
        {VTDL_CONFIG_KEY_BUCKET_SIZE, 100, false},
        {VTDL_CONFIG_KEY_QUERY_TIMEOUT, 77, true},
        {VTDL_CONFIG_KEY_LOW_SPEED_LIMIT, 3, true}}},
      {"empty file has no sections", "", L"VTDL_FILE", VTDL_FAIL, {}},
      {"a NUL byte drops its own line only",
       "[VTDL_FILE]\nCacheSize=10\nThread\0Count=8\r\nBucketSize=50\n"s,
       L"VTDL_FILE",
       VTDL_OK,
       {{VTDL_CONFIG_KEY_CACHE_SIZE, 10, true},
        {VTDL_CONFIG_KEY_THREAD_COUNT, 5, false},
        {VTDL_CONFIG_KEY_BUCKET_SIZE, 50, true}}},
      {"a NUL byte in the section header hides the section",
       "[VTDL_\0FILE]\nThreadCount=8\n"s,
       L"VTDL_FILE",
       VTDL_FAIL,
       {{VTDL_CONFIG_KEY_THREAD_COUNT, 5, false}}},
  };
  for (const IniCase& c : cases) {
    SCOPED_TRACE(c.name);
    cfg_ = std::make_shared<VtConfigure>(corvane::vantor::GlobalNamedLog());
    tmp_.Write("vantorlib.ini", c.content);
    // EXPECT and not ASSERT, so the keys are still checked when the status is wrong, and the rows
    // that expect a failed load go on to prove that nothing was applied.
    EXPECT_EQ(cfg_->LoadFromIniFile(tmp_.Wide("vantorlib.ini"), c.section, true), c.status);
    for (const Expect& e : c.expect) CheckInteger(e);
  }
}

TEST_F(IniLoadTest, StringValuesKeepQuotesSemicolonsAndText) {
  // The file's text is in the ANSI code page (UTF-8 on Linux, e.g. 1252 on
  // Windows).
  tmp_.Write("vantorlib.ini",
             "[VTDL_BEHAVIOR]\n"
             "ServerHost = cloud.example ; primary\n"
             "ProductName = " +
                 corvane::vantor::WideToAnsi(L"\"Caf\u00e9 Scanner\"") +
                 "\n"
                 "Proxy = fe80::1\n"
                 "ProxyPassword = pw=with=equals\n");
  ASSERT_EQ(cfg_->LoadFromIniFile(tmp_.Wide("vantorlib.ini"), L"VTDL_BEHAVIOR", true), VTDL_OK);
  EXPECT_EQ(String(VTDL_CONFIG_KEY_SERVER_HOST), L"cloud.example ; primary");
  EXPECT_EQ(String(VTDL_CONFIG_KEY_PRODUCT_NAME), L"\"Caf\u00e9 Scanner\"");
  EXPECT_EQ(String(VTDL_CONFIG_KEY_PROXY), L"fe80::1");  // no bracket rule from the file
  EXPECT_EQ(String(VTDL_CONFIG_KEY_PROXY_PASSWORD), L"pw=with=equals");
  EXPECT_EQ(cfg_->SetString(VTDL_CONFIG_KEY_SERVER_HOST, L"x"), VTDL_ACCESS_CONST_ERROR);
}

TEST_F(IniLoadTest, AsConstFalseLeavesKeysSettable) {
  tmp_.Write("vantorlib.ini", "[VTDL_FILE]\nThreadCount=3\n");
  ASSERT_EQ(cfg_->LoadFromIniFile(tmp_.Wide("vantorlib.ini"), L"VTDL_FILE", false), VTDL_OK);
  CheckInteger({VTDL_CONFIG_KEY_THREAD_COUNT, 3, false});
}

TEST_F(IniLoadTest, UnreadableFiles) {
  // VTDL_FILE_ERROR means the file could not be read at all; a readable file without the wanted
  // section gives VTDL_FAIL instead.
  EXPECT_EQ(cfg_->LoadFromIniFile(tmp_.Wide("missing.ini"), L"VTDL_FILE", true), VTDL_FILE_ERROR);
  // A folder of that name opens but cannot be read.
  std::filesystem::create_directory(tmp_.At("vantorlib.ini"));
  EXPECT_EQ(cfg_->LoadFromIniFile(tmp_.Wide("vantorlib.ini"), L"VTDL_FILE", true), VTDL_FILE_ERROR);
  // Both failed loads ran on this same configuration with as_const true, yet the key keeps its
  // default and stays settable.
  CheckInteger({VTDL_CONFIG_KEY_THREAD_COUNT, 5, false});
}

// Only a regular file of root's (or the process's user), not writable by
// group or others and at most 1 MiB, is read; nothing else blocks or applies.
TEST_F(IniLoadTest, OnlyTrustedFilesAreRead) {
  for (const support::PlantCase& c : support::PlantCases()) {
    SCOPED_TRACE(c.name);
    // Clears whatever the previous case planted, which need not be a plain file. This removes the
    // folder as well, so it is created again before planting.
    std::filesystem::remove_all(tmp_.path());
    std::filesystem::create_directories(tmp_.path());
    support::PlantAt(tmp_.At("vantorlib.ini"), c.plant, "[VTDL_FILE]\nThreadCount=8\n");
    cfg_ = std::make_shared<VtConfigure>(corvane::vantor::GlobalNamedLog());
    EXPECT_EQ(cfg_->LoadFromIniFile(tmp_.Wide("vantorlib.ini"), L"VTDL_FILE", true),
              c.why ? VTDL_FILE_ERROR : VTDL_OK);
    // A null c.why marks a file that must be accepted: the key becomes 8 and const. Otherwise it
    // stays at 5 and settable.
    CheckInteger({VTDL_CONFIG_KEY_THREAD_COUNT, c.why ? 5 : 8, c.why == nullptr});
  }
}

TEST_F(IniLoadTest, NonAsciiPath) {
  tmp_.Write("\xD0\xBA\xD0\xBE\xD0\xBD\xD1\x84\xD0\xB8\xD0\xB3/vantorlib.ini",
             "[VTDL_FILE]\nThreadCount=12\n");
  const std::wstring path =
      support::JoinedPath(tmp_.Wide(), L"\u043a\u043e\u043d\u0444\u0438\u0433/vantorlib.ini");
  ASSERT_EQ(cfg_->LoadFromIniFile(path, L"VTDL_FILE", true), VTDL_OK);
  CheckInteger({VTDL_CONFIG_KEY_THREAD_COUNT, 12, true});
}

}  // namespace
