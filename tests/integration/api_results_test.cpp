// Result records through the shared library: what the producing calls hand
// out and what the getters deliver.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "support/temp_folder.h"
#include "vantorlib.h"

namespace {

// Drives the exported C functions and checks two things together: the status each call returns,
// and what it writes through its out parameters. The flow is the caller's: fill a query struct,
// call a producing function, read the record with the getters, then delete it. The fixture
// creates, configures and starts a no-socket handle, so its tests pass the HTTP answer in
// themselves instead of fetching it. Refused calls share one checker, which also deletes the
// record it is given.
vtQueryStruct Para(uint64_t handle, uint32_t version = VTDL_QUERY_STRUCT_VERSION) {
  vtQueryStruct para{};
  para.struct_version = version;
  para.handle_id = handle;
  return para;
}

// Checks of a result that failed its argument checks (handle_id 0).
void ExpectRefusedRecord(vtResultStruct* result) {
  // A fatal check in a helper ends only the helper. It prevents the dereferences below on null,
  // while the calling test carries on.
  ASSERT_NE(result, nullptr);
  EXPECT_EQ(result->handle_id, 0u);
  EXPECT_EQ(result->return_code, VTDL_INVALID_PARAM);
  // UINT64_MAX means that the record holds no cache bucket; a cache hit carries a different
  // number.
  EXPECT_EQ(result->bucket_id, UINT64_MAX);
  int32_t value = -7;
  // The returned status and the delivered value are separate: a record without a live handle makes
  // the getter return VTDL_INVALID_PARAM, yet the stored value is still written over the -7.
  EXPECT_EQ(vtGetResultInteger(result, VTDL_RESULT_KEY_RETURN_CODE, &value), VTDL_INVALID_PARAM);
  EXPECT_EQ(value, VTDL_INVALID_PARAM);
  EXPECT_EQ(vtGetResultInteger(result, VTDL_RESULT_KEY_DETAIL_CODE, &value), VTDL_INVALID_PARAM);
  EXPECT_EQ(value, VTDL_INVALID_PARAM);  // fell back to the status
  EXPECT_EQ(vtGetResultInteger(result, VTDL_RESULT_KEY_CURL_ERROR_CODE, &value),
            VTDL_INVALID_PARAM);
  // The curl code is -1 here because 0 is CURLE_OK, and no transfer took place that could have
  // succeeded.
  EXPECT_EQ(value, -1);
  const uint8_t* body = nullptr;
  int32_t size = 0;
  EXPECT_EQ(vtGetResultBlob(result, &body, &size), VTDL_INVALID_PARAM);
  char name[32];
  EXPECT_EQ(vtGetResultString(result, VTDL_RESULT_KEY_RETURN_CODE_NAME, name, sizeof name),
            VTDL_INVALID_PARAM);
  EXPECT_STREQ(name, "VTDL_INVALID_PARAM");
  // The helper consumes the record, so the caller's pointer dangles afterwards and must be reset
  // before it is used again.
  EXPECT_EQ(vtDeleteResult(result), VTDL_OK);
}

// GoogleTest builds a new fixture for each test, so no handle or data folder is shared. A test
// that deletes the handle itself must set handle_ to 0, or TearDown would delete it a second time.
class NoSocketTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(vtCreateHandle(VTDL_FILE, VTDL_NO_SOCKET, &handle_), VTDL_OK);
    const std::wstring data = data_.Wide();
    ASSERT_EQ(vtSetConfigString(handle_, VTDL_CONFIG_KEY_DATA_PATH, data.c_str()), VTDL_OK);
    ASSERT_EQ(vtSetConfigString(handle_, VTDL_CONFIG_KEY_SERVER_HOST, L"query.example.test"),
              VTDL_OK);
    ASSERT_EQ(vtStartService(handle_), VTDL_OK);
  }
  void TearDown() override {
    // TearDown also runs after a failed SetUp, so a handle that was created but not fully
    // configured is still released here.
    if (handle_ != 0) {
      EXPECT_EQ(vtDeleteHandle(handle_), VTDL_OK);
    }
  }
  // A record of a call that reached the service object: its status is the
  // caller's own.
  vtResultStruct* CallerStatusResult(uint32_t caller_status) {
    const vtQueryStruct para = Para(handle_);
    const char path[] = "vnr/v1/file/x";
    vtHTTPResponseInfo response{};
    response.struct_version = VTDL_HTTP_RESPONSE_INFO_VERSION_1;
    response.query_path = path;
    // The length leaves out the terminator: the array has 14 bytes, the path 13.
    response.query_path_len = sizeof path - 1;
    response.caller_status = caller_status;
    vtResultStruct* result = nullptr;
    // The returned status is dropped on purpose of the callers' checks: they test the pointer for
    // null and then read the status out of the record.
    vtComposeResultHandle(&para, &response, &result);
    return result;
  }
  vtFileKeysV1 Keys() {
    // Returns a copy, but digest1 in that copy still points at the fixture's digest_, so the keys
    // are valid only while the fixture lives.
    keys_ = vtFileKeysV1{};
    keys_.version = VTDL_FILE_KEYS_VERSION_1;
    keys_.number1 = 1;
    keys_.digest1 = digest_;
    keys_.engine_name = "engine";
    return keys_;
  }
  // Members are destroyed after TearDown, so the folder outlives the handle that was given its
  // path.
  corvane::vantor::support::TempFolder data_{"vt-api-results-"};
  uint8_t digest_[VTDL_DIGEST_SIZE] = {1, 2, 3};
  vtFileKeysV1 keys_{};
  uint64_t handle_ = 0;
};

TEST(QueryArgumentsTest, BadResultOutParameterHandsNothingOut) {
  const vtQueryStruct para = Para(1);
  EXPECT_EQ(vtQuery(&para, nullptr, nullptr, 0, nullptr), VTDL_INVALID_PARAM);
  vtResultStruct sentinel{};
  // An out parameter must point at a null pointer on entry. A pointer already in use is refused
  // and left unchanged, so a record the caller still owns is not lost by being overwritten.
  vtResultStruct* occupied = &sentinel;
  EXPECT_EQ(vtQuery(&para, nullptr, nullptr, 0, &occupied), VTDL_INVALID_PARAM);
  EXPECT_EQ(occupied, &sentinel);
  EXPECT_EQ(vtComposeResultHandle(&para, nullptr, &occupied), VTDL_INVALID_PARAM);
  EXPECT_EQ(occupied, &sentinel);
}

TEST(QueryArgumentsTest, FailedChecksStillHandOutARecord) {
  const vtQueryStruct zero_handle = Para(0);
  const vtQueryStruct unknown_handle = Para(0x7fff0001u);
  // Three different argument failures, namely no struct, handle 0 and a handle number that was not
  // created here, must produce the same kind of record.
  const vtQueryStruct* cases[] = {nullptr, &zero_handle, &unknown_handle};
  for (const vtQueryStruct* para : cases) {
    vtResultStruct* result = nullptr;
    EXPECT_EQ(vtQuery(para, nullptr, nullptr, 0, &result), VTDL_INVALID_PARAM);
    ExpectRefusedRecord(result);
    // The checker has just deleted the first record. Without this reset the next call would see an
    // occupied pointer and refuse it without handing out a record.
    result = nullptr;
    EXPECT_EQ(vtComposeResultHandle(para, nullptr, &result), VTDL_INVALID_PARAM);
    ExpectRefusedRecord(result);
  }
}

TEST_F(NoSocketTest, WrongQueryStructVersionIsRefusedBeforeTheService) {
  for (uint32_t version : {0x10002u, 0x10000u, 0u}) {
    // The handle is live and started, so the version is the only thing wrong; the record
    // nevertheless carries handle_id 0, not this handle.
    const vtQueryStruct para = Para(handle_, version);
    vtResultStruct* result = nullptr;
    EXPECT_EQ(vtQuery(&para, nullptr, nullptr, 0, &result), VTDL_INVALID_PARAM);
    ExpectRefusedRecord(result);
  }
}

TEST(ResultGettersTest, NullArguments) {
  vtResultStruct record{};
  // Zero would not read as "no bucket", so the marker is set by hand. The record lives on the
  // stack and must not go to vtDeleteResult.
  record.bucket_id = UINT64_MAX;
  int32_t value = 0;
  const uint8_t* body = nullptr;
  char text[8];
  EXPECT_EQ(vtGetResultInteger(nullptr, VTDL_RESULT_KEY_RETURN_CODE, &value), VTDL_INVALID_PARAM);
  EXPECT_EQ(vtGetResultInteger(&record, VTDL_RESULT_KEY_RETURN_CODE, nullptr), VTDL_INVALID_PARAM);
  EXPECT_EQ(vtGetResultBlob(nullptr, &body, &value), VTDL_INVALID_PARAM);
  EXPECT_EQ(vtGetResultBlob(&record, nullptr, &value), VTDL_INVALID_PARAM);
  EXPECT_EQ(vtGetResultBlob(&record, &body, nullptr), VTDL_INVALID_PARAM);
  EXPECT_EQ(vtGetResultString(nullptr, VTDL_RESULT_KEY_ERROR_STRING, text, 8), VTDL_INVALID_PARAM);
  EXPECT_EQ(vtGetResultString(&record, VTDL_RESULT_KEY_ERROR_STRING, nullptr, 8),
            VTDL_INVALID_PARAM);
  // A capacity of 0 leaves no room even for the terminator of an empty string.
  EXPECT_EQ(vtGetResultString(&record, VTDL_RESULT_KEY_ERROR_STRING, text, 0), VTDL_INVALID_PARAM);
  EXPECT_EQ(vtDeleteResult(nullptr), VTDL_INVALID_PARAM);
}

TEST_F(NoSocketTest, UnknownKeysAreNotFoundAndLeaveTheOutAlone) {
  vtResultStruct* result = CallerStatusResult(VTDL_TIMEOUT);
  ASSERT_NE(result, nullptr);
  // VTDL_RESULT_KEY_RETURN_CODE_NAME exists, but only as a text key, so the integer getter does
  // not find it. The int32_t braces give the list one element type, which the range-for needs.
  for (int32_t key : {2005, 3003, int32_t{VTDL_RESULT_KEY_RETURN_CODE_NAME}, 0}) {
    int32_t value = -99;
    EXPECT_EQ(vtGetResultInteger(result, key, &value), VTDL_NOT_FOUND) << key;
    EXPECT_EQ(value, -99);
  }
  // The mirror case: VTDL_RESULT_KEY_RETURN_CODE is an integer key and unknown to the string
  // getter.
  for (int32_t key : {3003, int32_t{VTDL_RESULT_KEY_RETURN_CODE}, 2005}) {
    char text[32] = "keep";
    EXPECT_EQ(vtGetResultString(result, key, text, sizeof text), VTDL_NOT_FOUND) << key;
    EXPECT_STREQ(text, "keep");
  }
  EXPECT_EQ(vtDeleteResult(result), VTDL_OK);
}

TEST_F(NoSocketTest, CallerStatusBecomesStatusAndDetailCode) {
  vtResultStruct* result = CallerStatusResult(VTDL_TIMEOUT);
  ASSERT_NE(result, nullptr);
  // The record names a live handle, which is why the getters below return VTDL_OK although the
  // stored status is a timeout.
  EXPECT_EQ(result->handle_id, handle_);
  int32_t value = 0;
  EXPECT_EQ(vtGetResultInteger(result, VTDL_RESULT_KEY_RETURN_CODE, &value), VTDL_OK);
  EXPECT_EQ(value, VTDL_TIMEOUT);
  EXPECT_EQ(vtGetResultInteger(result, VTDL_RESULT_KEY_DETAIL_CODE, &value), VTDL_OK);
  EXPECT_EQ(value, VTDL_TIMEOUT);
  EXPECT_EQ(vtGetResultInteger(result, VTDL_RESULT_KEY_HTTP_RETURN_CODE, &value), VTDL_OK);
  // CallerStatusResult leaves http_return_code zeroed, and that zero comes through unchanged.
  EXPECT_EQ(value, 0);

  // "VTDL_TIMEOUT" needs 13 bytes.
  char small[12];
  // The fill shows that a buffer one byte short is refused without a truncated copy: the first
  // byte stays 'z'.
  std::memset(small, 'z', sizeof small);
  EXPECT_EQ(vtGetResultString(result, VTDL_RESULT_KEY_RETURN_CODE_NAME, small, sizeof small),
            VTDL_INVALID_PARAM);
  EXPECT_EQ(small[0], 'z');
  char fits[13];
  EXPECT_EQ(vtGetResultString(result, VTDL_RESULT_KEY_RETURN_CODE_NAME, fits, sizeof fits),
            VTDL_OK);
  EXPECT_STREQ(fits, "VTDL_TIMEOUT");
  char error[4] = "old";
  // An empty error string needs one byte, its terminator, so capacity 1 succeeds and "old" becomes
  // "".
  EXPECT_EQ(vtGetResultString(result, VTDL_RESULT_KEY_ERROR_STRING, error, 1), VTDL_OK);
  EXPECT_STREQ(error, "");

  // Both outputs start out non-empty to prove that the getter overwrites them: a record without a
  // body gives VTDL_OK with null and 0.
  const uint8_t* body = reinterpret_cast<const uint8_t*>("x");
  int32_t size = 5;
  EXPECT_EQ(vtGetResultBlob(result, &body, &size), VTDL_OK);
  EXPECT_EQ(body, nullptr);
  EXPECT_EQ(size, 0);
  EXPECT_EQ(vtDeleteResult(result), VTDL_OK);
}

TEST_F(NoSocketTest, ValuesOutliveTheHandleButReportItsLoss) {
  vtResultStruct* result = CallerStatusResult(VTDL_SERVER_ERROR);
  ASSERT_NE(result, nullptr);
  // The handle goes before the record on purpose; handle_ is then zeroed so that TearDown skips
  // it.
  ASSERT_EQ(vtDeleteHandle(handle_), VTDL_OK);
  handle_ = 0;

  int32_t value = 0;
  // The lost handle shows only in the returned status, while the value still arrives. A caller
  // that reads the value only on VTDL_OK would miss it.
  EXPECT_EQ(vtGetResultInteger(result, VTDL_RESULT_KEY_RETURN_CODE, &value), VTDL_INVALID_PARAM);
  EXPECT_EQ(value, VTDL_SERVER_ERROR);
  char name[32] = "";
  EXPECT_EQ(vtGetResultString(result, VTDL_RESULT_KEY_RETURN_CODE_NAME, name, sizeof name),
            VTDL_INVALID_PARAM);
  EXPECT_STREQ(name, "VTDL_SERVER_ERROR");
  const uint8_t* body = nullptr;
  int32_t size = 0;
  EXPECT_EQ(vtGetResultBlob(result, &body, &size), VTDL_INVALID_PARAM);
  // Deleting the handle does not release the caller from deleting its records.
  EXPECT_EQ(vtDeleteResult(result), VTDL_OK);
}

TEST_F(NoSocketTest, SuccessfulAnswer) {
  const vtQueryStruct para = Para(handle_);
  const vtFileKeysV1 keys = Keys();
  const uint8_t input[3] = {7, 8, 9};
  vtResultStruct* result = nullptr;
  // Not in the cache yet: nothing is handed out.
  ASSERT_EQ(vtQuery(&para, &keys, input, sizeof input, &result), VTDL_NO_RESULT_IN_CACHE);
  EXPECT_EQ(result, nullptr);

  vtHTTPRequestInfo* info = nullptr;
  ASSERT_EQ(vtComposeHTTPRequestInfo(&para, &keys, input, sizeof input, &info), VTDL_OK);
  ASSERT_NE(info, nullptr);
  const char answer[] = "answer";
  vtHTTPResponseInfo response{};
  response.struct_version = VTDL_HTTP_RESPONSE_INFO_VERSION_4;
  // The path ties the answer to the question composed above. It is borrowed from info, so info may
  // be released only after vtComposeResultHandle has run.
  response.query_path = info->path;
  response.query_path_len = info->path_len;
  response.http_return_code = 200;
  response.cache_max_age = 600;
  response.body = reinterpret_cast<const uint8_t*>(answer);
  response.body_len = sizeof answer - 1;
  ASSERT_EQ(vtComposeResultHandle(&para, &response, &result), VTDL_OK);
  ASSERT_EQ(vtReleaseRequestInfo(&info), VTDL_OK);
  EXPECT_EQ(info, nullptr);
  // The first release set the pointer to null, so a repeated release is refused instead of freeing
  // twice.
  EXPECT_EQ(vtReleaseRequestInfo(&info), VTDL_INVALID_PARAM);

  ASSERT_NE(result, nullptr);
  int32_t value = -5;
  EXPECT_EQ(vtGetResultInteger(result, VTDL_RESULT_KEY_DETAIL_CODE, &value), VTDL_OK);
  EXPECT_EQ(value, 0);
  EXPECT_EQ(vtGetResultInteger(result, VTDL_RESULT_KEY_HTTP_RETURN_CODE, &value), VTDL_OK);
  EXPECT_EQ(value, 200);
  // "VTDL_OK" has 7 characters and needs 8 bytes with its terminator, so 7 fails and 8 fits.
  char seven[7];
  EXPECT_EQ(vtGetResultString(result, VTDL_RESULT_KEY_RETURN_CODE_NAME, seven, sizeof seven),
            VTDL_INVALID_PARAM);
  char eight[8];
  EXPECT_EQ(vtGetResultString(result, VTDL_RESULT_KEY_RETURN_CODE_NAME, eight, sizeof eight),
            VTDL_OK);
  EXPECT_STREQ(eight, "VTDL_OK");
  char error[8] = "stale";
  EXPECT_EQ(vtGetResultString(result, VTDL_RESULT_KEY_ERROR_STRING, error, sizeof error), VTDL_OK);
  EXPECT_STREQ(error, "");
  const uint8_t* body = nullptr;
  int32_t size = 0;
  ASSERT_EQ(vtGetResultBlob(result, &body, &size), VTDL_OK);
  // The body was passed in without a terminator, so the string is built from pointer and size: 6
  // bytes for "answer".
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(body), static_cast<size_t>(size)), answer);
  EXPECT_EQ(vtDeleteResult(result), VTDL_OK);

  // Now the cache answers, and the record holds a bucket until deleted.
  result = nullptr;
  ASSERT_EQ(vtQuery(&para, &keys, input, sizeof input, &result), VTDL_OK);
  ASSERT_NE(result, nullptr);
  EXPECT_NE(result->bucket_id, UINT64_MAX);
  EXPECT_EQ(result->handle_id, handle_);
  // body still points into the deleted record until this call replaces it.
  ASSERT_EQ(vtGetResultBlob(result, &body, &size), VTDL_OK);
  EXPECT_EQ(size, static_cast<int32_t>(sizeof answer - 1));
  EXPECT_EQ(vtDeleteResult(result), VTDL_OK);
}

TEST(RequestInfoTest, ArgumentChecksLeaveTheOutParameterNull) {
  EXPECT_EQ(vtComposeHTTPRequestInfo(nullptr, nullptr, nullptr, 0, nullptr), VTDL_INVALID_PARAM);
  vtHTTPRequestInfo* info = nullptr;
  EXPECT_EQ(vtComposeHTTPRequestInfo(nullptr, nullptr, nullptr, 0, &info), VTDL_INVALID_PARAM);
  // Unlike vtQuery, a refused compose call hands out nothing, so the same null pointer can serve
  // the next case.
  EXPECT_EQ(info, nullptr);
  const vtQueryStruct bad_version = Para(1, 0x10002);
  EXPECT_EQ(vtComposeHTTPRequestInfo(&bad_version, nullptr, nullptr, 0, &info), VTDL_INVALID_PARAM);
  EXPECT_EQ(info, nullptr);
  const vtQueryStruct unknown = Para(0x7fff0002u);
  EXPECT_EQ(vtComposeHTTPRequestInfo(&unknown, nullptr, nullptr, 0, &info), VTDL_INVALID_PARAM);
  EXPECT_EQ(info, nullptr);

  vtHTTPRequestInfo sentinel{};
  vtHTTPRequestInfo* occupied = &sentinel;
  EXPECT_EQ(vtComposeHTTPRequestInfo(&unknown, nullptr, nullptr, 0, &occupied), VTDL_INVALID_PARAM);
  EXPECT_EQ(occupied, &sentinel);
}

TEST(RequestInfoTest, ReleaseRefusesNullAndNullsThePointer) {
  EXPECT_EQ(vtReleaseRequestInfo(nullptr), VTDL_INVALID_PARAM);
  vtHTTPRequestInfo* info = nullptr;
  // Two different nulls are refused: no pointer variable at all, and a variable that holds null.
  EXPECT_EQ(vtReleaseRequestInfo(&info), VTDL_INVALID_PARAM);
}

TEST(RequestInfoTest, ComposingOnAQueryHandleIsRefused) {
  uint64_t handle = 0;
  ASSERT_EQ(vtCreateHandle(VTDL_FILE, VTDL_QUERY, &handle), VTDL_OK);
  const vtQueryStruct para = Para(handle);
  uint8_t digest[VTDL_DIGEST_SIZE] = {};
  vtFileKeysV1 keys{};
  keys.version = VTDL_FILE_KEYS_VERSION_1;
  // Digest, engine name and input are all supplied, so none of them is missing when the call is
  // refused.
  keys.digest1 = digest;
  keys.engine_name = "e";
  const uint8_t input[4] = {1, 2, 3, 4};
  vtHTTPRequestInfo* info = nullptr;
  EXPECT_EQ(vtComposeHTTPRequestInfo(&para, &keys, input, sizeof input, &info), VTDL_INVALID_PARAM);
  EXPECT_EQ(info, nullptr);
  EXPECT_EQ(vtDeleteHandle(handle), VTDL_OK);
}

}  // namespace
