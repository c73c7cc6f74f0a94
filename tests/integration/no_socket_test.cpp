// No-socket handles through the exported functions: the request the library
// composes for the host, the host's response turned into a result and a cache
// entry, and questions answered from that cache (also after a restart).
#include <gtest/gtest.h>
#include <zlib.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "fixtures/child_process.h"
#include "support/temp_folder.h"
#include "vantorlib.h"

namespace {

using corvane::vantor::fixtures::RunBuiltProgram;
using corvane::vantor::support::ReadTextFile;
using corvane::vantor::support::TempFolder;

// The text starts empty, so a failed call adds a test failure and returns an empty string instead
// of stray bytes.
std::string Version() {
  char text[32] = "";
  EXPECT_EQ(vtGetVersion(text, sizeof text), VTDL_OK);
  return text;
}

// The text of a result's body.
std::string BodyOf(const vtResultStruct* result) {
  // A failed call, a null body and an empty body come back alike as an empty string, so a check
  // against "" does not tell them apart. The string is built from the size, so the body needs no
  // terminator and may contain zero bytes.
  const uint8_t* body = nullptr;
  int32_t size = 0;
  if (vtGetResultBlob(result, &body, &size) != VTDL_OK || body == nullptr) return {};
  return std::string(reinterpret_cast<const char*>(body), static_cast<size_t>(size));
}

// The call's own status is dropped. The odd start value shows through if nothing was written, so a
// comparison with a real code such as 0 or -1 fails instead of passing by luck.
int32_t ResultInteger(const vtResultStruct* result, int32_t key) {
  int32_t value = -12345;
  vtGetResultInteger(result, key, &value);
  return value;
}

// One started no-socket handle of the file engine with its own data folder.
class NoSocketHandle : public ::testing::Test {
 protected:
  // Runs after a fatal assertion in the test body too, so a test that stops early still gives its
  // handle back. Zero means that no handle is open; Close() sets it to avoid a second delete.
  void TearDown() override {
    if (handle_ != 0) {
      EXPECT_EQ(vtDeleteHandle(handle_), VTDL_OK);
    }
  }
  // Creates the handle; `configure` may change settings before the start.
  template <typename F>
  void Open(F configure, bool start = true) {
    // A failed ASSERT here leaves Open() and not the test that called it. The call overwrites
    // handle_, so a test that opens twice has to call Close() in between, or TearDown() loses
    // track of the first handle.
    ASSERT_EQ(vtCreateHandle(VTDL_FILE, VTDL_NO_SOCKET, &handle_), VTDL_OK);
    // The folder belongs to the fixture and not to the handle. Handles opened one after another in
    // the same test therefore share one cache file.
    ASSERT_EQ(vtSetConfigString(handle_, VTDL_CONFIG_KEY_DATA_PATH, data_.Wide().c_str()), VTDL_OK);
    ASSERT_EQ(vtSetConfigString(handle_, VTDL_CONFIG_KEY_SERVER_HOST, L"cloud.example.test"),
              VTDL_OK);
    // Runs after the defaults above, so it can replace them, and before the start.
    configure(handle_);
    if (start) {
      ASSERT_EQ(vtStartService(handle_), VTDL_OK);
    }
  }
  void Open() {
    Open([](uint64_t) {});
  }
  // If the delete fails, the ASSERT returns before handle_ is cleared, and TearDown() tries again.
  void Close() {
    ASSERT_EQ(vtDeleteHandle(handle_), VTDL_OK);
    handle_ = 0;
  }
  // Takes the value of handle_ at the time of the call, so it has to be called after Open(). A
  // copy kept across Close() still names the old handle.
  vtQueryStruct Para() const { return vtQueryStruct{VTDL_QUERY_STRUCT_VERSION, 0, handle_}; }

  // File keys whose path differs by `number`.
  const vtFileKeysV1* Keys(uint32_t number, const char* engine_name = "scan-engine") {
    // Each record has its own allocation, so pointers returned earlier stay valid when the vector
    // grows. The digest and the engine name are borrowed: digest_ lives as long as the fixture,
    // and a caller's name has to outlive its use.
    keys_.push_back(std::make_unique<vtFileKeysV1>());
    vtFileKeysV1& k = *keys_.back();
    k.version = VTDL_FILE_KEYS_VERSION_1;
    k.number1 = number;
    k.digest1 = digest_;
    k.engine_name = engine_name;
    return &k;
  }

  // vtQuery; the record (if any) goes to *out, or is deleted when out is null.
  int32_t Ask(const vtFileKeysV1* keys, vtResultStruct** out = nullptr) {
    // The question carries the fixed 16 bytes of input_; a test that needs another input calls
    // vtQuery itself. The local pointer starts as null and is copied to *out whatever the status,
    // so *out is null when no record was made.
    const vtQueryStruct para = Para();
    vtResultStruct* result = nullptr;
    const int32_t rc = vtQuery(&para, keys, input_, sizeof input_, &result);
    if (out) {
      *out = result;
    } else if (result) {
      vtDeleteResult(result);
    }
    return rc;
  }

  // The path the library composes for `keys`.
  std::string PathOf(const vtFileKeysV1* keys) {
    // The path belongs to the request record, so it is copied before the release. If composing
    // fails, the empty path returned here is one that the library refuses as an invalid parameter.
    const vtQueryStruct para = Para();
    vtHTTPRequestInfo* info = nullptr;
    EXPECT_EQ(vtComposeHTTPRequestInfo(&para, keys, input_, sizeof input_, &info), VTDL_OK);
    if (!info) return {};
    std::string path(info->path, info->path_len);
    vtReleaseRequestInfo(&info);
    return path;
  }

  // The host's answer for `path`, turned into a result.
  // The path is read by its length only.
  int32_t Answer(std::string_view path, int32_t http, int32_t curl, const std::string& body,
                 uint32_t max_age, vtResultStruct** out) {
    // An empty std::string still has a non-null data pointer, so "no body" is expressed here by a
    // length of 0. Fields not set below are zero. The caller has to delete the record left in
    // *out, which can be there for a failure as well.
    const vtQueryStruct para = Para();
    vtHTTPResponseInfo response{};
    response.struct_version = VTDL_HTTP_RESPONSE_INFO_VERSION_4;
    response.query_path = path.data();
    response.query_path_len = static_cast<uint32_t>(path.size());
    response.http_return_code = http;
    response.curl_error_code = curl;
    response.cache_max_age = max_age;
    response.body = reinterpret_cast<const uint8_t*>(body.data());
    response.body_len = static_cast<uint32_t>(body.size());
    return vtComposeResultHandle(&para, &response, out);
  }
  // The same, with the record deleted at once.
  int32_t AnswerAndForget(const std::string& path, const std::string& body, uint32_t max_age) {
    // Deleting the record gives up the result and not the cache entry, so a later Ask() for the
    // same path can still be answered.
    vtResultStruct* result = nullptr;
    const int32_t rc = Answer(path, 200, 0, body, max_age, &result);
    if (result) vtDeleteResult(result);
    return rc;
  }

  // TearDown() runs before the members are destroyed, so the handle is gone before its folder is
  // removed.
  TempFolder data_{"vt-nosocket-"};
  uint64_t handle_ = 0;
  // The bytes after the first four are zero. The restart test writes the same digest as
  // hexadecimal text on a command line, so the two have to change together.
  uint8_t digest_[VTDL_DIGEST_SIZE] = {0xde, 0xad, 0xbe, 0xef};
  uint8_t input_[16] = {'f', 'e', 'a', 't', 'u', 'r', 'e', 's'};
  // Owns the records in order of creation. The thread test relies on that order when it looks them
  // up by index.
  std::vector<std::unique_ptr<vtFileKeysV1>> keys_;
};

// ---- The composed request -------------------------------------------------

TEST_F(NoSocketHandle, CompressedBodyInflatesToTheInput) {
  Open();  // compression is on by default
  std::vector<uint8_t> input(100);
  // Gives 0, 7, 1, 8, 2 and so on, repeating every 13 bytes: varied enough to show misplaced
  // bytes, and regular enough to compress.
  for (size_t i = 0; i < input.size(); ++i) input[i] = static_cast<uint8_t>(i * 7 % 13);
  const vtQueryStruct para = Para();
  vtHTTPRequestInfo* info = nullptr;
  ASSERT_EQ(vtComposeHTTPRequestInfo(&para, Keys(1), input.data(), 100, &info), VTDL_OK);
  ASSERT_NE(info, nullptr);
  EXPECT_EQ(info->struct_version, static_cast<uint32_t>(VTDL_HTTP_REQUEST_INFO_VERSION));
  EXPECT_EQ(info->http_method, static_cast<uint32_t>(VTDL_HTTP_METHOD_POST));
  EXPECT_STREQ(info->domain, "cloud.example.test");
  EXPECT_EQ(info->domain_len, std::strlen("cloud.example.test"));
  ASSERT_GT(info->path_len, 0u);
  // There is no leading slash, so a host that joins domain and path has to put one between them.
  EXPECT_NE(info->path[0], '/');
  EXPECT_EQ(std::strlen(info->path), info->path_len);

  // One header comes with each request, and the second is there because the body is compressed;
  // the next test sees a count of 1. A name with a colon and no value is libcurl's form for
  // leaving that header out, here the wait for "100 Continue".
  ASSERT_EQ(info->extra_header_count, 2u);
  EXPECT_STREQ(info->extra_headers[0], "Expect:");
  EXPECT_EQ(info->extra_header_lens[0], 7u);
  EXPECT_STREQ(info->extra_headers[1], "X-OZ-Compression-Type: zlib");
  EXPECT_EQ(info->extra_header_lens[1], 27u);

  std::vector<uint8_t> inflated(1000);
  // Goes in as the room available and comes back as the size produced. Room for 1000 bytes lets a
  // body that inflates to more than the expected 100 show up in the comparison, which needs the
  // resize first.
  uLongf inflated_len = inflated.size();
  ASSERT_EQ(uncompress(inflated.data(), &inflated_len, info->body, info->body_len), Z_OK);
  inflated.resize(inflated_len);
  EXPECT_EQ(inflated, input);
  EXPECT_EQ(vtReleaseRequestInfo(&info), VTDL_OK);
}

TEST_F(NoSocketHandle, UncompressedBodyIsTheInput) {
  Open([](uint64_t h) {
    ASSERT_EQ(vtSetConfigInteger(h, VTDL_CONFIG_KEY_ENABLE_HTTP_BODY_COMPRESSION, 0), VTDL_OK);
  });
  const vtQueryStruct para = Para();
  vtHTTPRequestInfo* info = nullptr;
  ASSERT_EQ(vtComposeHTTPRequestInfo(&para, Keys(1), input_, sizeof input_, &info), VTDL_OK);
  ASSERT_NE(info, nullptr);
  ASSERT_EQ(info->extra_header_count, 1u);
  EXPECT_STREQ(info->extra_headers[0], "Expect:");
  EXPECT_EQ(info->extra_header_lens[0], 7u);
  // Has to be fatal: with a shorter body, the memcmp below would read past its end.
  ASSERT_EQ(info->body_len, sizeof input_);
  EXPECT_EQ(std::memcmp(info->body, input_, sizeof input_), 0);
  EXPECT_EQ(vtReleaseRequestInfo(&info), VTDL_OK);
}

TEST_F(NoSocketHandle, UserAgentIsProductTextVersionTokenAndEngineName) {
  Open([](uint64_t h) {
    ASSERT_EQ(vtSetConfigString(h, VTDL_CONFIG_KEY_PRODUCT_USER_AGENT, L"Prod;2.0;77;;x"), VTDL_OK);
  });
  // The version is asked from the library, so the expected text follows it when it changes.
  const std::string token = "vantorlib" + Version();
  // The product text is taken over as it is, with its empty field between the two semicolons. An
  // empty engine name still leaves the semicolon before it, so the second case ends in ";".
  const struct {
    const char* engine_name;
    std::string user_agent;
  } cases[] = {
      {"scan-engine", "Prod;2.0;77;;x;" + token + ";scan-engine"},
      {"", "Prod;2.0;77;;x;" + token + ";"},
  };
  for (const auto& c : cases) {
    const vtQueryStruct para = Para();
    vtHTTPRequestInfo* info = nullptr;
    ASSERT_EQ(vtComposeHTTPRequestInfo(&para, Keys(1, c.engine_name), input_, sizeof input_, &info),
              VTDL_OK);
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(std::string(info->user_agent, info->user_agent_len), c.user_agent);
    EXPECT_EQ(std::strlen(info->user_agent), info->user_agent_len);
    EXPECT_EQ(vtReleaseRequestInfo(&info), VTDL_OK);
  }
}

// Covers both ends of a handle's life: created but not started, then stopped. The two states have
// different codes, and the calls differ in what they leave: a refused request gives no record, a
// refused response gives one that has to be deleted.
TEST_F(NoSocketHandle, RequestCompositionNeedsARunningService) {
  Open([](uint64_t) {}, /*start=*/false);
  const vtQueryStruct para = Para();
  vtHTTPRequestInfo* info = nullptr;
  vtResultStruct* result = nullptr;
  EXPECT_EQ(vtComposeHTTPRequestInfo(&para, Keys(1), input_, sizeof input_, &info), VTDL_NOT_INIT);
  EXPECT_EQ(info, nullptr);
  EXPECT_EQ(Answer("vnr/v1/file/x", 200, 0, "a", 600, &result), VTDL_NOT_INIT);
  ASSERT_NE(result, nullptr);
  EXPECT_EQ(result->return_code, VTDL_NOT_INIT);
  vtDeleteResult(result);

  ASSERT_EQ(vtStartService(handle_), VTDL_OK);
  // There is no wait after this call, so the checks below require that new work is refused as soon
  // as it returns.
  ASSERT_EQ(vtAsyncStopService(handle_), VTDL_OK);
  EXPECT_EQ(vtComposeHTTPRequestInfo(&para, Keys(1), input_, sizeof input_, &info),
            VTDL_SERVICE_STOPPED);
  EXPECT_EQ(info, nullptr);
  // The old record is deleted, so the pointer is cleared; otherwise the null check below could
  // pass on the stale address.
  result = nullptr;
  EXPECT_EQ(Answer("vnr/v1/file/x", 200, 0, "a", 600, &result), VTDL_SERVICE_STOPPED);
  ASSERT_NE(result, nullptr);
  vtDeleteResult(result);
  EXPECT_EQ(Ask(Keys(1)), VTDL_SERVICE_STOPPED);
}

// Each call lacks one thing: the length, the data or the keys. The single check at the end covers
// all three, since a record from an earlier call would still be seen in the pointer.
TEST_F(NoSocketHandle, RequestCompositionRefusesMissingInput) {
  Open();
  const vtQueryStruct para = Para();
  vtHTTPRequestInfo* info = nullptr;
  EXPECT_EQ(vtComposeHTTPRequestInfo(&para, Keys(1), input_, 0, &info), VTDL_INVALID_PARAM);
  EXPECT_EQ(vtComposeHTTPRequestInfo(&para, Keys(1), nullptr, 4, &info), VTDL_INVALID_PARAM);
  EXPECT_EQ(vtComposeHTTPRequestInfo(&para, nullptr, input_, 4, &info), VTDL_INVALID_PARAM);
  EXPECT_EQ(info, nullptr);
}

// Keys their processor refuses: a version outside the family's range, no
// engine name, an engine name with a line break.
TEST_F(NoSocketHandle, RefusedKeysAreAnInvalidParameter) {
  Open();
  const vtQueryStruct para = Para();
  const vtFileKeysV1* bad_version = Keys(1);
  // Changes the record that Keys() has just added, so it has to come before the next call of
  // Keys().
  keys_.back()->version = VTDL_FILE_KEYS_VERSION_MAX + 1;
  const vtFileKeysV1* no_name = Keys(2, nullptr);
  // The engine name becomes the end of the User-Agent line, where a line break would start another
  // header.
  const vtFileKeysV1* line_break = Keys(3, "engine\r\nX-Injected: 1");
  for (const vtFileKeysV1* keys : {bad_version, no_name, line_break}) {
    vtHTTPRequestInfo* info = nullptr;
    EXPECT_EQ(vtComposeHTTPRequestInfo(&para, keys, input_, sizeof input_, &info),
              VTDL_INVALID_PARAM);
    EXPECT_EQ(info, nullptr);
    EXPECT_EQ(Ask(keys), VTDL_INVALID_PARAM);
  }
}

// ---- The host's response --------------------------------------------------

TEST_F(NoSocketHandle, FailedResponsesAreReportedAndNotCached) {
  Open();
  // A transfer error gives a detail code of 10000 plus curl's code, so 28 becomes 10028, and it
  // outranks the HTTP status: the 200 with curl code 7 is reported as HTTP 0. A server error
  // repeats the HTTP status as its detail. A 200 without a body counts as a bad parameter, with
  // HTTP 0 and curl code -1.
  const struct {
    const char* what;
    int32_t http, curl;
    std::string body;
    int32_t status, detail, http_out, curl_out;
  } cases[] = {
      {"200 without a body", 200, 0, "", VTDL_INVALID_PARAM, VTDL_INVALID_PARAM, 0, -1},
      {"transfer timed out", 0, 28, "", VTDL_NETWORK_ERROR, 10028, 0, 28},
      {"transfer failed after a 200", 200, 7, "late", VTDL_NETWORK_ERROR, 10007, 0, 7},
      {"server error", 500, 0, "oops", VTDL_SERVER_ERROR, 500, 500, 0},
      {"not found", 404, 0, "", VTDL_SERVER_ERROR, 404, 404, 0},
  };
  // The cases use the numbers 101 to 105. With a key of its own, each case's cache check cannot be
  // affected by another case.
  uint32_t number = 100;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const vtFileKeysV1* keys = Keys(++number);
    const std::string path = PathOf(keys);
    vtResultStruct* result = nullptr;
    EXPECT_EQ(Answer(path, c.http, c.curl, c.body, 600, &result), c.status);
    ASSERT_NE(result, nullptr);
    EXPECT_EQ(result->handle_id, handle_);
    EXPECT_EQ(ResultInteger(result, VTDL_RESULT_KEY_RETURN_CODE), c.status);
    EXPECT_EQ(ResultInteger(result, VTDL_RESULT_KEY_DETAIL_CODE), c.detail);
    EXPECT_EQ(ResultInteger(result, VTDL_RESULT_KEY_HTTP_RETURN_CODE), c.http_out);
    EXPECT_EQ(ResultInteger(result, VTDL_RESULT_KEY_CURL_ERROR_CODE), c.curl_out);
    // This value stands in the records of failed answers, while a good answer has some other
    // bucket number. The record itself still has to be deleted.
    EXPECT_EQ(result->bucket_id, UINT64_MAX);
    EXPECT_EQ(BodyOf(result), "");
    EXPECT_EQ(vtDeleteResult(result), VTDL_OK);
    // Nothing of a failed answer is kept.
    vtResultStruct* none = nullptr;
    // The answer came with a max-age of 600, so its failure is what kept it out of the cache. A
    // plain miss leaves no record, unlike the refusals above.
    EXPECT_EQ(Ask(keys, &none), VTDL_NO_RESULT_IN_CACHE);
    EXPECT_EQ(none, nullptr);
  }
}

TEST_F(NoSocketHandle, ResponseRecordChecks) {
  Open();
  const vtQueryStruct para = Para();
  const std::string path = PathOf(Keys(1));
  const std::string body = "answer";
  // The response borrows the path and body texts, and so do its copies below, so both strings have
  // to stay alive and unchanged to the end of the test.
  vtHTTPResponseInfo good{};
  good.struct_version = VTDL_HTTP_RESPONSE_INFO_VERSION_1;
  good.query_path = path.data();
  good.query_path_len = static_cast<uint32_t>(path.size());
  good.http_return_code = 200;
  good.cache_max_age = 600;
  good.body = reinterpret_cast<const uint8_t*>(body.data());
  good.body_len = static_cast<uint32_t>(body.size());

  // Each copy spoils one field of a record that is otherwise accepted, so the refusal can be put
  // down to that field.
  vtHTTPResponseInfo no_path = good;
  no_path.query_path = nullptr;
  vtHTTPResponseInfo empty_path = good;
  empty_path.query_path_len = 0;
  vtHTTPResponseInfo old_version = good;
  old_version.struct_version = 0x30000;
  vtHTTPResponseInfo new_version = good;
  new_version.struct_version = 0x30005;
  for (const vtHTTPResponseInfo* bad : {&no_path, &empty_path, &old_version, &new_version}) {
    vtResultStruct* result = nullptr;
    EXPECT_EQ(vtComposeResultHandle(&para, bad, &result), VTDL_INVALID_PARAM);
    ASSERT_NE(result, nullptr);
    EXPECT_EQ(result->bucket_id, UINT64_MAX);
    vtDeleteResult(result);
  }
  // The refused records carried a usable body and a max-age of 600, so a miss here shows that
  // refusal comes before anything is stored. It has to be checked before the loop below, which
  // does fill the cache for this path.
  EXPECT_EQ(Ask(Keys(1)), VTDL_NO_RESULT_IN_CACHE);
  // Every version of the record is read the same way.
  for (uint32_t version = VTDL_HTTP_RESPONSE_INFO_VERSION_MIN;
       version <= VTDL_HTTP_RESPONSE_INFO_VERSION_MAX; ++version) {
    vtHTTPResponseInfo response = good;
    response.struct_version = version;
    vtResultStruct* result = nullptr;
    EXPECT_EQ(vtComposeResultHandle(&para, &response, &result), VTDL_OK) << version;
    ASSERT_NE(result, nullptr);
    EXPECT_EQ(BodyOf(result), body);
    vtDeleteResult(result);
  }
}

TEST_F(NoSocketHandle, GoodAnswerIsCachedByPathOnlyWithAMaxAge) {
  // Both conditions are needed, so each of the last two rows takes one away from the first.
  const struct {
    const char* what;
    int enable_cache;
    uint32_t max_age;
    bool cached;
  } cases[] = {
      {"cache on, max-age 600", 1, 600, true},
      {"cache on, max-age 0", 1, 0, false},
      {"cache off, max-age 600", 0, 600, false},
  };
  uint32_t number = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Open([&](uint64_t h) {
      ASSERT_EQ(vtSetConfigInteger(h, VTDL_CONFIG_KEY_ENABLE_CACHE, c.enable_cache), VTDL_OK);
    });
    // Each case asks its own key: the cache file carries earlier cases' entries.
    number += 10;
    // The cases use 10, 20 and 30, and the neighbours 11, 21 and 31 serve as the other key, so no
    // number is used twice.
    const vtFileKeysV1* keys = Keys(number);
    vtResultStruct* result = nullptr;
    ASSERT_EQ(Ask(keys, &result), VTDL_NO_RESULT_IN_CACHE);
    EXPECT_EQ(result, nullptr);

    ASSERT_EQ(Answer(PathOf(keys), 200, 0, "verdict: clean", c.max_age, &result), VTDL_OK);
    ASSERT_NE(result, nullptr);
    // Holds for the uncached cases too: a good answer gets a bucket for its record whether or not
    // it goes into the cache.
    EXPECT_NE(result->bucket_id, UINT64_MAX);
    EXPECT_EQ(ResultInteger(result, VTDL_RESULT_KEY_DETAIL_CODE), 0);
    EXPECT_EQ(ResultInteger(result, VTDL_RESULT_KEY_HTTP_RETURN_CODE), 200);
    EXPECT_EQ(ResultInteger(result, VTDL_RESULT_KEY_CURL_ERROR_CODE), 0);
    EXPECT_EQ(BodyOf(result), "verdict: clean");
    EXPECT_EQ(vtDeleteResult(result), VTDL_OK);

    result = nullptr;
    if (c.cached) {
      ASSERT_EQ(Ask(keys, &result), VTDL_OK);
      ASSERT_NE(result, nullptr);
      EXPECT_EQ(BodyOf(result), "verdict: clean");
      EXPECT_EQ(ResultInteger(result, VTDL_RESULT_KEY_HTTP_RETURN_CODE), 200);
      EXPECT_EQ(ResultInteger(result, VTDL_RESULT_KEY_DETAIL_CODE), 0);
      EXPECT_EQ(vtDeleteResult(result), VTDL_OK);
    } else {
      EXPECT_EQ(Ask(keys, &result), VTDL_NO_RESULT_IN_CACHE);
      EXPECT_EQ(result, nullptr);
    }
    // Another key (another path) is not answered by that entry.
    EXPECT_EQ(Ask(Keys(number + 1)), VTDL_NO_RESULT_IN_CACHE);
    // Needed before the next round's Open(), which would otherwise overwrite the id of a handle
    // still in use.
    Close();
  }
}

TEST_F(NoSocketHandle, QueryPathIsReadByItsLength) {
  Open();
  const vtFileKeysV1* keys = Keys(5);
  const std::string path = PathOf(keys);
  // The path followed by more text and no terminator where the length ends.
  const std::string longer = path + "/and-more";
  // The byte after the given length is "/". A reader that looked for a terminator would file the
  // answer under the longer path, and the question below would miss.
  vtResultStruct* result = nullptr;
  ASSERT_EQ(
      Answer(std::string_view(longer).substr(0, path.size()), 200, 0, "by length", 600, &result),
      VTDL_OK);
  vtDeleteResult(result);
  result = nullptr;
  ASSERT_EQ(Ask(keys, &result), VTDL_OK);
  EXPECT_EQ(BodyOf(result), "by length");
  vtDeleteResult(result);
}

TEST_F(NoSocketHandle, QueryRefusesAnEmptyInputWithARecord) {
  Open();
  const vtQueryStruct para = Para();
  vtResultStruct* result = nullptr;
  // Calls vtQuery directly because Ask() has a fixed input size. A refused question comes with a
  // record, whereas a cache miss leaves the pointer null.
  EXPECT_EQ(vtQuery(&para, Keys(1), input_, 0, &result), VTDL_INVALID_PARAM);
  ASSERT_NE(result, nullptr);
  EXPECT_EQ(result->return_code, VTDL_INVALID_PARAM);
  EXPECT_EQ(vtDeleteResult(result), VTDL_OK);
}

// BucketSize 2 leaves one usable bucket (bucket 0 is never handed out): a
// record holds it until it is deleted.
TEST_F(NoSocketHandle, ARecordHoldsItsBucketUntilDeleted) {
  Open([](uint64_t h) {
    ASSERT_EQ(vtSetConfigInteger(h, VTDL_CONFIG_KEY_BUCKET_SIZE, 2), VTDL_OK);
  });
  const vtFileKeysV1* keys = Keys(3);
  const std::string path = PathOf(keys);
  vtResultStruct* held = nullptr;
  // Takes the one usable bucket and also fills the cache entry that the questions below ask for.
  ASSERT_EQ(Answer(path, 200, 0, "held", 600, &held), VTDL_OK);

  vtResultStruct* result = nullptr;
  // The answer is in the cache, but a hit needs a bucket for its own record, so the shortage is
  // reported and not a miss. The record that reports it comes without needing a free bucket.
  EXPECT_EQ(Ask(keys, &result), VTDL_NO_AVAILABLE_RESOURCE);
  ASSERT_NE(result, nullptr);
  EXPECT_EQ(ResultInteger(result, VTDL_RESULT_KEY_DETAIL_CODE), VTDL_NO_AVAILABLE_RESOURCE);
  vtDeleteResult(result);
  result = nullptr;
  EXPECT_EQ(Answer(path, 200, 0, "second", 600, &result), VTDL_NO_AVAILABLE_RESOURCE);
  ASSERT_NE(result, nullptr);
  vtDeleteResult(result);

  EXPECT_EQ(BodyOf(held), "held");
  ASSERT_EQ(vtDeleteResult(held), VTDL_OK);
  result = nullptr;
  ASSERT_EQ(Ask(keys, &result), VTDL_OK);
  // Still the first text: the refused second answer for the same path did not replace the cache
  // entry.
  EXPECT_EQ(BodyOf(result), "held");
  vtDeleteResult(result);
}

TEST_F(NoSocketHandle, CacheHitsFromManyThreads) {
  Open();
  constexpr int kKeys = 4;
  for (int k = 0; k < kKeys; ++k) {
    // The entries are all made before the threads start. keys_ does not grow after this loop, so
    // the threads can read it without a lock; a call of Keys() inside a thread would break that.
    ASSERT_EQ(AnswerAndForget(PathOf(Keys(k)), "body " + std::to_string(k), 600), VTDL_OK);
  }
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    // The thread number is captured by value because the loop changes it while earlier threads are
    // running.
    threads.emplace_back([&, t] {
      for (int i = 0; i < 200; ++i) {
        // The threads start on different keys, 0 to 3, and move on together, so each asks for
        // every key 50 times in its 200 rounds.
        const int k = (t + i) % kKeys;
        vtResultStruct* result = nullptr;
        const vtQueryStruct para = Para();
        const int32_t rc = vtQuery(&para, keys_[k].get(), input_, sizeof input_, &result);
        // The status is tested first, so the body is read only for a successful question. Mistakes
        // are counted here and checked once after the join.
        if (rc != VTDL_OK || BodyOf(result) != "body " + std::to_string(k)) ++wrong;
        if (result) vtDeleteResult(result);
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(wrong.load(), 0);
}

// ---- The cache file ---------------------------------------------------------

TEST_F(NoSocketHandle, CachedAnswerSurvivesARestartOfTheHost) {
  Open();
  const vtFileKeysV1* keys = Keys(42);
  ASSERT_EQ(AnswerAndForget(PathOf(keys), "kept across restarts", 600), VTDL_OK);
  // A max-age of 0 keeps this answer out of the cache, as the counterpart to the one above; the
  // last question of the test confirms it.
  ASSERT_EQ(AnswerAndForget(PathOf(Keys(43)), "short-lived", 0), VTDL_OK);
  // With the handle gone, the answers found below have to come from the file and not from its
  // memory.
  Close();
  ASSERT_TRUE(std::filesystem::exists(data_.File("vnr_file_cache.dat")));

  // A fresh process (the vantor tool, cache only) finds the answer in the file.
  const std::string output = data_.File("vantor.out");
  // The number, digest and engine name have to match what Keys(42) fills in, or the path differs
  // and the lookup misses. The data "x" is not the fixture's input, which shows that the cached
  // answer is found without regard to the question's body.
  const int exit_code = RunBuiltProgram({std::string(VANTOR_BINARY_DIR) + "/tools/vantor",
                                         "query",
                                         "--engine",
                                         "file",
                                         "--key-version",
                                         "0x1001",
                                         "--number1",
                                         "42",
                                         "--digest1",
                                         "deadbeef00000000000000000000000000000000",
                                         "--engine-name",
                                         "scan-engine",
                                         "--data",
                                         "x",
                                         "--set",
                                         "DataPath=" + data_.path().string(),
                                         "--set",
                                         "EnableCloudScan=0",
                                         "--set",
                                         "EnableTrueDns=0",
                                         "--set",
                                         "ThreadCount=0"},
                                        output, std::chrono::seconds(30));
  const std::string printed = corvane::vantor::support::ReadPrintedText(output);
  EXPECT_EQ(exit_code, 0) << printed;
  EXPECT_NE(printed.find("status: VTDL_OK"), std::string::npos) << printed;
  EXPECT_NE(printed.find("kept across restarts"), std::string::npos) << printed;

  // And so does a new handle in this process.
  Open();
  vtResultStruct* result = nullptr;
  ASSERT_EQ(Ask(keys, &result), VTDL_OK);
  EXPECT_EQ(BodyOf(result), "kept across restarts");
  vtDeleteResult(result);
  result = nullptr;
  // The new handle reads the same folder, so a miss here means that the answer with max-age 0 did
  // not reach the file either.
  EXPECT_EQ(Ask(Keys(43), &result), VTDL_NO_RESULT_IN_CACHE);
  EXPECT_EQ(result, nullptr);
}

}  // namespace
