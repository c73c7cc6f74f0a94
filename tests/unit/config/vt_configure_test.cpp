#include "config/vt_configure.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "vantorlib.h"

namespace {

using corvane::vantor::VtConfigure;

// Gives a configuration with nothing loaded: every key holds its default, none is const and
// limited edit is off. The tests depend on all three.
std::shared_ptr<VtConfigure> MakeConfig() {
  return std::make_shared<VtConfigure>(corvane::vantor::GlobalNamedLog());
}

struct IntegerKeyCase {
  int32_t key;
  int32_t def;
  // Both bounds are inclusive; the test stores each of them and expects success.
  int32_t min;
  int32_t max;
  bool editable;
};

// A row with equal bounds, such as 1 to 1 for HTTPS, describes a key that can be set but never
// changed. The proxy authentication key spans all of int32_t, so no integer is out of bounds for
// it.
const IntegerKeyCase kIntegerKeys[] = {
    {VTDL_CONFIG_KEY_ENABLE_CLOUD_SCAN, 1, 0, 1, true},
    {VTDL_CONFIG_KEY_TASK_TIMEOUT, 5000, 0, 600000, true},
    {VTDL_CONFIG_KEY_CHECK_SERVER_BODY_SIZE, 51200, 1, 10485760, true},
    {VTDL_CONFIG_KEY_LANGUAGE_INFO, 0, 0, 26, true},
    {VTDL_CONFIG_KEY_USE_PROXY, 0, 0, 1, true},
    {VTDL_CONFIG_KEY_VERIFY_PEER, 1, 0, 1, true},
    {VTDL_CONFIG_KEY_PROXY_PORT, 0, 0, 65535, true},
    {VTDL_CONFIG_KEY_PROXY_AUTH, 11, INT32_MIN, INT32_MAX, true},
    {VTDL_CONFIG_KEY_ENABLE_CURL_VERBOSE, 1, 0, 1, false},
    {VTDL_CONFIG_KEY_ENABLE_TRUE_DNS, 1, 0, 1, false},
    {VTDL_CONFIG_KEY_ENABLE_PERF_COUNTER, 0, 0, 1, false},
    {VTDL_CONFIG_KEY_ENABLE_CACHE, 1, 0, 1, false},
    {VTDL_CONFIG_KEY_ENABLE_CDT_LOG, 0, 0, 1, false},
    {VTDL_CONFIG_KEY_ENABLE_HTTPS, 1, 1, 1, false},
    {VTDL_CONFIG_KEY_ENABLE_HTTP_BODY_COMPRESSION, 1, 0, 1, false},
    {VTDL_CONFIG_KEY_ENABLE_MULTI_PROCESS, 0, 0, 1, false},
    {VTDL_CONFIG_KEY_ENABLE_USER_AGENT_EX, 0, 0, 1, false},
    {VTDL_CONFIG_KEY_ENABLE_USER_AGENT_VERIFICATION, 1, 0, 1, false},
    {VTDL_CONFIG_KEY_ENABLE_HTTP_KEEP_ALIVE, 1, 0, 1, false},
    {VTDL_CONFIG_KEY_THREAD_COUNT, 5, 0, 200, false},
    {VTDL_CONFIG_KEY_TRUE_DNS_CACHE_PURGE_INTERVAL, 1800, 0, 86400, false},
    {VTDL_CONFIG_KEY_FORCE_RECONNECT_PERIOD, 300, 0, 86400, false},
    {VTDL_CONFIG_KEY_CACHE_SIZE, 5000, 0, 100000, false},
    {VTDL_CONFIG_KEY_BUCKET_SIZE, 100, 0, 200, false},
    {VTDL_CONFIG_KEY_LOW_SPEED_TIMEOUT, 300, 0, 86400, false},
    {VTDL_CONFIG_KEY_LOW_SPEED_LIMIT, 5, 0, 1048576, false},
    {VTDL_CONFIG_KEY_QUERY_TIMEOUT, 600, 0, 86400, false},
    {VTDL_CONFIG_KEY_DELETE_HANDLE_DELAY_TIME, 10, 0, 60, false},
    {VTDL_CONFIG_KEY_SSL_VERSION, 6, 6, 7, false},
    {VTDL_CONFIG_KEY_IP_RESOLVE, 0, 0, 2, false},
};

// Strings have no bounds to check, so a row needs just the default and the edit rule.
struct StringKeyCase {
  int32_t key;
  const wchar_t* def;
  bool editable;
};

const StringKeyCase kStringKeys[] = {
    {VTDL_CONFIG_KEY_SERVER_HOST, L"", true},
    {VTDL_CONFIG_KEY_PROXY, L"", true},
    {VTDL_CONFIG_KEY_PROXY_USERNAME, L"", true},
    {VTDL_CONFIG_KEY_PROXY_PASSWORD, L"", true},
    {VTDL_CONFIG_KEY_PRODUCT_USER_AGENT, L";;;;", true},
    {VTDL_CONFIG_KEY_SSL_CIPHERS, L"", true},
    {VTDL_CONFIG_KEY_ORIGIN_SERVER_HOST, L"", true},
    {VTDL_CONFIG_KEY_PRODUCT_NAME, L"", true},
    {VTDL_CONFIG_KEY_PRODUCT_VERSION, L"", true},
    {VTDL_CONFIG_KEY_PRODUCT_BUILD_NUMBER, L"", true},
    {VTDL_CONFIG_KEY_SERVER_GUID, L"", true},
    {VTDL_CONFIG_KEY_CLIENT_GUID, L"", true},
    {VTDL_CONFIG_KEY_TENANT_ID, L"", true},
    {VTDL_CONFIG_KEY_CLP_ID, L"", true},
    {VTDL_CONFIG_KEY_DATA_PATH, L"./", false},
    {VTDL_CONFIG_KEY_CA_INFO_PATH, L"", false},
    {VTDL_CONFIG_KEY_CRL_FILE_PATH, L"", false},
};

TEST(VtConfigureTest, IntegerDefaultsBoundsAndEditRules) {
  for (const IntegerKeyCase& c : kIntegerKeys) {
    SCOPED_TRACE(c.key);
    auto cfg = MakeConfig();
    // Not the default of any key in the table, so a GetInteger that reports success without
    // writing its output is noticed.
    int32_t v = -12345;
    ASSERT_EQ(cfg->GetInteger(c.key, &v), VTDL_OK);
    EXPECT_EQ(v, c.def);
    // The maximum goes first so that the minimum is what remains for the checks below. For the
    // thread count this stores 200, then 0, and then -1 and 201 are refused while 0 stays.
    EXPECT_EQ(cfg->SetInteger(c.key, c.max), VTDL_OK);
    EXPECT_EQ(cfg->SetInteger(c.key, c.min), VTDL_OK);
    ASSERT_EQ(cfg->GetInteger(c.key, &v), VTDL_OK);
    EXPECT_EQ(v, c.min);
    // Subtracting 1 from INT32_MIN would be signed overflow, which is undefined behaviour. The
    // same holds for adding 1 to INT32_MAX below.
    if (c.min > INT32_MIN) {
      EXPECT_EQ(cfg->SetInteger(c.key, c.min - 1), VTDL_OUT_OF_BOUNDARY);
    }
    if (c.max < INT32_MAX) {
      EXPECT_EQ(cfg->SetInteger(c.key, c.max + 1), VTDL_OUT_OF_BOUNDARY);
    }
    ASSERT_EQ(cfg->GetInteger(c.key, &v), VTDL_OK);
    EXPECT_EQ(v, c.min) << "a refused set changed the value";

    cfg->SetLimitedEdit(true);
    // The default lies within the bounds, so a refusal here can only come from limited edit.
    EXPECT_EQ(cfg->SetInteger(c.key, c.def), c.editable ? VTDL_OK : VTDL_ACCESS_FAIL);
    // Bounds are still checked for editable keys after start.
    if (c.editable && c.max < INT32_MAX) {
      EXPECT_EQ(cfg->SetInteger(c.key, c.max + 1), VTDL_OUT_OF_BOUNDARY);
    }
  }
}

TEST(VtConfigureTest, StringDefaultsAndEditRules) {
  for (const StringKeyCase& c : kStringKeys) {
    SCOPED_TRACE(c.key);
    auto cfg = MakeConfig();
    std::wstring v = L"unset";
    ASSERT_EQ(cfg->GetString(c.key, &v), VTDL_OK);
    EXPECT_EQ(v, c.def);
    EXPECT_EQ(cfg->SetString(c.key, L"value"), VTDL_OK);
    EXPECT_EQ(cfg->SetString(c.key, L""), VTDL_OK);
    ASSERT_EQ(cfg->GetString(c.key, &v), VTDL_OK);
    // An empty string is a value in its own right and does not bring the default back: DataPath
    // now reads as empty, not as "./".
    EXPECT_EQ(v, L"");
    cfg->SetLimitedEdit(true);
    EXPECT_EQ(cfg->SetString(c.key, L"after"), c.editable ? VTDL_OK : VTDL_ACCESS_FAIL);
  }
}

TEST(VtConfigureTest, UnknownKeysAndBadArguments) {
  auto cfg = MakeConfig();
  int32_t i = 0;
  std::wstring s;
  // A key of the other type counts as unknown. The result is VTDL_NOT_FOUND, the same as for an id
  // such as 0 that belongs to no key, and there is no conversion between numbers and text.
  EXPECT_EQ(cfg->GetInteger(VTDL_CONFIG_KEY_SERVER_HOST, &i), VTDL_NOT_FOUND);
  EXPECT_EQ(cfg->GetString(VTDL_CONFIG_KEY_THREAD_COUNT, &s), VTDL_NOT_FOUND);
  EXPECT_EQ(cfg->SetInteger(VTDL_CONFIG_KEY_SERVER_HOST, 1), VTDL_NOT_FOUND);
  EXPECT_EQ(cfg->SetString(VTDL_CONFIG_KEY_THREAD_COUNT, L"1"), VTDL_NOT_FOUND);
  EXPECT_EQ(cfg->SetInteger(0, 1), VTDL_NOT_FOUND);
  EXPECT_EQ(cfg->GetInteger(VTDL_CONFIG_KEY_THREAD_COUNT, nullptr), VTDL_INVALID_PARAM);
  EXPECT_EQ(cfg->GetString(VTDL_CONFIG_KEY_SERVER_HOST, nullptr), VTDL_INVALID_PARAM);
  // A null output is refused before the key is looked up.
  EXPECT_EQ(cfg->GetInteger(99999, nullptr), VTDL_INVALID_PARAM);
}

TEST(VtConfigureTest, ConstKeysRefuseEverySetButStayReadable) {
  auto cfg = MakeConfig();
  // Names match without regard to case. The error status doesn't mean that nothing happened: the
  // key is now const, as the loop below shows.
  ASSERT_EQ(cfg->Set(L"CACHESIZE", L"300000", true), VTDL_OUT_OF_BOUNDARY);  // takes the default
  ASSERT_EQ(cfg->Set(L"serverhost", L"cloud.example", true), VTDL_OK);
  // CacheSize is not editable, so in the second round limited edit would refuse it as well. The
  // const error is still expected, which fixes the order of the two checks.
  for (const bool limited : {false, true}) {
    cfg->SetLimitedEdit(limited);
    EXPECT_EQ(cfg->SetInteger(VTDL_CONFIG_KEY_CACHE_SIZE, 10), VTDL_ACCESS_CONST_ERROR);
    // Const wins over the bounds check too.
    EXPECT_EQ(cfg->SetInteger(VTDL_CONFIG_KEY_CACHE_SIZE, -1), VTDL_ACCESS_CONST_ERROR);
    EXPECT_EQ(cfg->SetString(VTDL_CONFIG_KEY_SERVER_HOST, L"x"), VTDL_ACCESS_CONST_ERROR);
  }
  int32_t v = 0;
  std::wstring s;
  ASSERT_EQ(cfg->GetInteger(VTDL_CONFIG_KEY_CACHE_SIZE, &v), VTDL_OK);
  EXPECT_EQ(v, 5000);
  ASSERT_EQ(cfg->GetString(VTDL_CONFIG_KEY_SERVER_HOST, &s), VTDL_OK);
  EXPECT_EQ(s, L"cloud.example");
  // Set by name ignores both flags.
  EXPECT_EQ(cfg->Set(L"CacheSize", L"7", false), VTDL_OK);
  // Limited edit is still on from the last round of the loop, and it is what refuses this set. The
  // status is no longer the const error, so the Set with as_const false must have removed the
  // const mark as well as storing 7.
  EXPECT_EQ(cfg->SetInteger(VTDL_CONFIG_KEY_CACHE_SIZE, 8), VTDL_ACCESS_FAIL);
}

TEST(VtConfigureTest, SetByNameParsesWholeDecimalNumbers) {
  struct Case {
    const wchar_t* name;
    const wchar_t* text;
    int32_t status;
    int32_t value;  // after the call; 5 is ThreadCount's default
    bool now_const;
  };
  const Case cases[] = {
      {L"ThreadCount", L"+42", VTDL_OK, 42, true},
      {L"threadcount", L"8", VTDL_OK, 8, true},
      {L"ThreadCount", L"0", VTDL_OK, 0, true},
      // Out of range: the default, still const, and the status says so.
      {L"ThreadCount", L"-1", VTDL_OUT_OF_BOUNDARY, 5, true},
      {L"ThreadCount", L"201", VTDL_OUT_OF_BOUNDARY, 5, true},
      {L"ThreadCount", L"abc", VTDL_INVALID_PARAM, 5, false},
      {L"ThreadCount", L"", VTDL_INVALID_PARAM, 5, false},
      {L"ThreadCount", L"+", VTDL_INVALID_PARAM, 5, false},
      {L"ThreadCount", L"7 ", VTDL_INVALID_PARAM, 5, false},
      {L"ThreadCount", L" 7", VTDL_INVALID_PARAM, 5, false},
      {L"ThreadCount", L"7;note", VTDL_INVALID_PARAM, 5, false},
      {L"ThreadCount", L"0x10", VTDL_INVALID_PARAM, 5, false},
      {L"ThreadCount", L"1e2", VTDL_INVALID_PARAM, 5, false},
      {L"ThreadCount", L"--1", VTDL_INVALID_PARAM, 5, false},
      {L"ProxyAuth", L"-2147483648", VTDL_OK, INT32_MIN, true},
      {L"ProxyAuth", L"2147483647", VTDL_OK, INT32_MAX, true},
      {L"ProxyAuth", L"2147483648", VTDL_INVALID_PARAM, 11, false},
      {L"ProxyAuth", L"-2147483649", VTDL_INVALID_PARAM, 11, false},
      {L"ProxyAuth", L"99999999999999999999", VTDL_INVALID_PARAM, 11, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "name=" << c.name << " text=" << c.text);
    auto cfg = MakeConfig();
    EXPECT_EQ(cfg->Set(c.name, c.text, true), c.status);
    const int32_t key = std::wstring(c.name) == L"ProxyAuth" ? VTDL_CONFIG_KEY_PROXY_AUTH
                                                             : VTDL_CONFIG_KEY_THREAD_COUNT;
    int32_t v = 0;
    ASSERT_EQ(cfg->GetInteger(key, &v), VTDL_OK);
    EXPECT_EQ(v, c.value);
    EXPECT_EQ(cfg->SetInteger(key, 1), c.now_const ? VTDL_ACCESS_CONST_ERROR : VTDL_OK);
  }
}

TEST(VtConfigureTest, SetByNameForStringsAndUnknownNames) {
  auto cfg = MakeConfig();
  // No bracket rule when set by name.
  EXPECT_EQ(cfg->Set(L"PROXY", L"fe80::1", false), VTDL_OK);
  std::wstring s;
  cfg->GetString(VTDL_CONFIG_KEY_PROXY, &s);
  EXPECT_EQ(s, L"fe80::1");
  EXPECT_EQ(cfg->SetString(VTDL_CONFIG_KEY_PROXY, L"p"), VTDL_OK)
      << "as_const false keeps it settable";
  // An empty name is handled like any unknown one and gives VTDL_NOT_FOUND, not
  // VTDL_INVALID_PARAM.
  EXPECT_EQ(cfg->Set(L"NoSuchKey", L"1", true), VTDL_NOT_FOUND);
  EXPECT_EQ(cfg->Set(L"", L"1", true), VTDL_NOT_FOUND);
}

TEST(VtConfigureTest, ProxyBracketRule) {
  struct Case {
    const wchar_t* in;
    const wchar_t* stored;
  };
  // Hex digits and a colon are not enough to make an address: cafe:8080 is a host and a port. IPv6
  // has eight groups, so the text with nine is left alone too.
  const Case cases[] = {
      {L"fe80::1", L"[fe80::1]"},
      {L"::1", L"[::1]"},
      {L"2001:db8:0:0:0:0:0:1", L"[2001:db8:0:0:0:0:0:1]"},
      {L"http://fe80::1", L"http://[fe80::1]"},
      {L"socks5://FE80::ABCD", L"socks5://[FE80::ABCD]"},
      {L"192.168.1.10:3128", L"192.168.1.10:3128"},
      {L"http://192.168.1.10:3128", L"http://192.168.1.10:3128"},
      {L"[fe80::1]:3128", L"[fe80::1]:3128"},
      {L"http://[fe80::1]:3128", L"http://[fe80::1]:3128"},
      {L"proxy.example:8080", L"proxy.example:8080"},
      {L"cafe:8080", L"cafe:8080"},
      {L"1:2:3:4:5:6:7:8:9", L"1:2:3:4:5:6:7:8:9"},  // too many groups
      {L"", L""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.in);
    auto cfg = MakeConfig();
    ASSERT_EQ(cfg->SetString(VTDL_CONFIG_KEY_PROXY, c.in), VTDL_OK);
    std::wstring s;
    cfg->GetString(VTDL_CONFIG_KEY_PROXY, &s);
    EXPECT_EQ(s, c.stored);
    // Other keys store the text unchanged.
    ASSERT_EQ(cfg->SetString(VTDL_CONFIG_KEY_SERVER_HOST, c.in), VTDL_OK);
    cfg->GetString(VTDL_CONFIG_KEY_SERVER_HOST, &s);
    EXPECT_EQ(s, c.in);
  }
}

TEST(VtConfigureTest, ListingFormat) {
  auto cfg = MakeConfig();
  cfg->Set(L"ThreadCount", L"8", true);
  cfg->SetString(VTDL_CONFIG_KEY_PROXY_PASSWORD, L"s3cret-pw");
  cfg->SetString(VTDL_CONFIG_KEY_SERVER_HOST, L"cloud.example");
  // Starts with text in it to prove that the listing replaces the content of the string and does
  // not append to it.
  std::wstring out = L"previous text";
  std::wstring& ref = cfg->ListProperties(out);
  EXPECT_EQ(&ref, &out);

  const std::wstring int_header =
      L"\nList integer properties: \n"
      L"[Key] = [Value] \t\t\t(ConfigKey, Min, Max, Default, IsConst, IsEditable)\n";
  const std::wstring str_header =
      L"\n\nList string properties: \n"
      L"[Key] = [Value] \t\t\t(ConfigKey, Default, IsConst, IsEditable)\n";
  // With a start position of 0, rfind can match only at the very beginning, so this is a prefix
  // test.
  ASSERT_EQ(out.rfind(int_header, 0), 0u) << "listing must start with the integer header";
  const size_t str_at = out.find(str_header);
  ASSERT_NE(str_at, std::wstring::npos);

  // Integer lines in ascending id order, first and last, plus samples.
  const std::wstring first = L"EnableCURLVerbose = 1 \t\t\t(1001, 0, 1, 1, False, False)\n";
  // The match must start right where the header ends, which proves that no other integer line
  // comes before it.
  EXPECT_EQ(out.find(first), int_header.size());
  EXPECT_NE(out.find(L"ThreadCount = 8 \t\t\t(2001, 0, 200, 5, True, False)\n"),
            std::wstring::npos);
  EXPECT_NE(out.find(L"ProxyAuth = 11 \t\t\t(12003, -2147483648, 2147483647, 11, False, True)\n"),
            std::wstring::npos);
  const std::wstring last_int = L"LanguageInfo = 0 \t\t\t(12005, 0, 26, 0, False, True)\n";
  // The string header is searched for with two leading newlines, and the first of them is the
  // newline that ends the last integer line. The two texts overlap by one character, hence the
  // minus 1.
  EXPECT_EQ(out.find(last_int) + last_int.size() - 1, str_at);

  // String lines: DataPath (3001) first, ClpId (13014) last, no password.
  const std::wstring first_str = L"DataPath = ./ \t\t\t(3001, \"./\", False, False)\n";
  EXPECT_EQ(out.find(first_str), str_at + str_header.size());
  EXPECT_NE(out.find(L"ServerHost = cloud.example \t\t\t(13001, \"\", False, True)\n"),
            std::wstring::npos);
  EXPECT_NE(out.find(L"ProductUserAgent = ;;;; \t\t\t(13005, \";;;;\", False, True)\n"),
            std::wstring::npos);
  // Two blanks follow the equals sign because the empty value stands between the blank after the
  // sign and the one before the tabs.
  const std::wstring last_str = L"ClpId =  \t\t\t(13014, \"\", False, True)\n";
  EXPECT_EQ(out.size() - last_str.size(), out.find(last_str));
  // The password set above must leave no trace, neither as a named line nor as a value.
  EXPECT_EQ(out.find(L"ProxyPassword"), std::wstring::npos);
  EXPECT_EQ(out.find(L"s3cret-pw"), std::wstring::npos);
  EXPECT_EQ(out.find(L"13004"), std::wstring::npos);
}

// Worker threads read while the host thread sets editable keys.
TEST(VtConfigureTest, ConcurrentReadsAndWrites) {
  auto cfg = MakeConfig();
  // Only editable keys can be written from here on, so the writer below must keep to such keys.
  cfg->SetLimitedEdit(true);
  // Each text repeats one letter and the lengths differ, so a read that mixed two writes would
  // equal neither of them.
  const std::wstring a(64, L'a'), b(96, L'b');
  std::thread writer([&] {
    for (int i = 0; i < 2000; ++i) {
      cfg->SetString(VTDL_CONFIG_KEY_SERVER_HOST, (i & 1) ? a : b);
      cfg->SetInteger(VTDL_CONFIG_KEY_TASK_TIMEOUT, i);
    }
  });
  std::vector<std::thread> readers;
  for (int r = 0; r < 2; ++r) {
    readers.emplace_back([&] {
      std::wstring s, listing;
      int32_t v = 0;
      for (int i = 0; i < 2000; ++i) {
        cfg->GetString(VTDL_CONFIG_KEY_SERVER_HOST, &s);
        // Empty is allowed because a reader may run before the first write, when the key still
        // holds its default. A failed ASSERT leaves only this thread's function, so the joins
        // below still complete.
        ASSERT_TRUE(s.empty() || s == a || s == b);
        cfg->GetInteger(VTDL_CONFIG_KEY_TASK_TIMEOUT, &v);
        // Runs four times per reader, at 0, 500, 1000 and 1500, so that a full listing also
        // overlaps with the writes.
        if (i % 500 == 0) cfg->ListProperties(listing);
      }
    });
  }
  // All threads hold references to locals of this test and must end before those go out of scope.
  // Destroying a std::thread that is still joinable would also end the process.
  writer.join();
  for (auto& t : readers) t.join();
  int32_t v = 0;
  cfg->GetInteger(VTDL_CONFIG_KEY_TASK_TIMEOUT, &v);
  // The writer is the only one to set this key and its loop ends at 1999. After the joins that
  // value is certain.
  EXPECT_EQ(v, 1999);
}

}  // namespace

namespace {

// Every text that reaches a request line or a header refuses CR, LF, NUL and
// every other control character, whether set through the API or loaded by
// name; a path or cipher list does not reach the wire and keeps its text.
TEST(VtConfigureTest, WireTextsRefuseLineBreaks) {
  const std::pair<int32_t, const wchar_t*> wire_keys[] = {
      {VTDL_CONFIG_KEY_SERVER_HOST, L"ServerHost"},
      {VTDL_CONFIG_KEY_PROXY, L"Proxy"},
      {VTDL_CONFIG_KEY_PROXY_USERNAME, L"ProxyUsername"},
      {VTDL_CONFIG_KEY_PROXY_PASSWORD, L"ProxyPassword"},
      {VTDL_CONFIG_KEY_PRODUCT_USER_AGENT, L"ProductUserAgent"},
      {VTDL_CONFIG_KEY_ORIGIN_SERVER_HOST, L"OriginServerHost"},
      {VTDL_CONFIG_KEY_PRODUCT_NAME, L"ProductName"},
      {VTDL_CONFIG_KEY_PRODUCT_VERSION, L"ProductVersion"},
      {VTDL_CONFIG_KEY_PRODUCT_BUILD_NUMBER, L"ProductBuildNumber"},
      {VTDL_CONFIG_KEY_SERVER_GUID, L"ServerGuid"},
      {VTDL_CONFIG_KEY_CLIENT_GUID, L"ClientGuid"},
      {VTDL_CONFIG_KEY_TENANT_ID, L"TenantId"},
      {VTDL_CONFIG_KEY_CLP_ID, L"ClpId"},
  };
  const std::wstring bad[] = {L"a\r\nX-Injected: 1",
                              L"a\nb",
                              L"a\rb",
                              std::wstring(L"a\0b", 3),
                              L"a\tb",
                              L"a\vb",
                              L"a\fb",
                              L"a\x1b[2Jb",
                              L"a\x7f"
                              L"b",
                              L"a\x85"
                              L"b",
                              L"a\x9f"
                              L"b",
                              L"\x01"};
  auto cfg = MakeConfig();
  for (const auto& [key, name] : wire_keys) {
    for (const std::wstring& text : bad) {
      SCOPED_TRACE(testing::Message() << "key " << key << " text size " << text.size());
      std::wstring before;
      ASSERT_EQ(cfg->GetString(key, &before), VTDL_OK);
      EXPECT_EQ(cfg->SetString(key, text), VTDL_INVALID_PARAM);
      EXPECT_EQ(cfg->Set(name, text, true), VTDL_INVALID_PARAM);
      std::wstring after;
      ASSERT_EQ(cfg->GetString(key, &after), VTDL_OK);
      EXPECT_EQ(after, before);
      EXPECT_EQ(cfg->SetString(key, L"fine"), VTDL_OK) << "a refused load does not lock the key";
    }
  }
  for (const int32_t key : {VTDL_CONFIG_KEY_DATA_PATH, VTDL_CONFIG_KEY_SSL_CIPHERS}) {
    EXPECT_EQ(cfg->SetString(key, L"a\nb"), VTDL_OK);
  }
}

}  // namespace
