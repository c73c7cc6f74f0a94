/*
 * Checks the life of two C-style structs: a result record that is created, then finished with a
 * status, and a request info that is created, filled and freed. The record tests read fields back
 * after FinishResultRecord. The request tests hand C-heap memory over to FreeRequestInfo and
 * release nothing themselves, so ownership passes with that call.
 */
#include "api/result_record.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

namespace corvane::vantor {
namespace {

TEST(ResultRecordTest, NewRecordHasTheInitialValues) {
  auto r = NewResultRecord();
  EXPECT_EQ(r->handle_id, 0u);
  EXPECT_EQ(r->bucket_id, UINT64_MAX);
  EXPECT_EQ(r->body, nullptr);
  EXPECT_EQ(r->body_size, 0);
  EXPECT_EQ(r->return_code, 0);
  EXPECT_EQ(r->curl_error_code, -1);
  EXPECT_EQ(r->http_return_code, 0);
  EXPECT_EQ(r->detail_code, -1);
  EXPECT_STREQ(r->return_code_name, "");
  EXPECT_STREQ(r->error_string, "");
}

TEST(ResultRecordTest, FinishFallsBackToTheStatusOnlyForAnUnsetDetailCode) {
  auto unset = NewResultRecord();
  FinishResultRecord(unset.get(), VTDL_INVALID_PARAM);
  EXPECT_EQ(unset->detail_code, VTDL_INVALID_PARAM);
  EXPECT_EQ(unset->return_code, VTDL_INVALID_PARAM);
  EXPECT_STREQ(unset->return_code_name, "VTDL_INVALID_PARAM");

  auto set = NewResultRecord();
  // Any value other than the initial -1 counts as set: 10007 survives, while the name still comes
  // from the status passed in.
  set->detail_code = 10007;
  FinishResultRecord(set.get(), VTDL_NETWORK_ERROR);
  EXPECT_EQ(set->detail_code, 10007);
  EXPECT_STREQ(set->return_code_name, "VTDL_NETWORK_ERROR");

  auto success = NewResultRecord();
  success->detail_code = 0;
  FinishResultRecord(success.get(), VTDL_OK);
  EXPECT_EQ(success->detail_code, 0);
  EXPECT_STREQ(success->return_code_name, "VTDL_OK");
}

TEST(ResultRecordTest, FinishWithAnUnnamedStatusLeavesTheNameEmpty) {
  auto r = NewResultRecord();
  // Old text shows that finishing a status without a name must clear the buffer, not merely skip
  // the copy.
  std::strcpy(r->return_code_name, "stale");
  FinishResultRecord(r.get(), 24);
  EXPECT_EQ(r->return_code, 24);
  EXPECT_STREQ(r->return_code_name, "");
}

char* Copy(const char* text) {
  char* p = static_cast<char*>(std::malloc(std::strlen(text) + 1));
  std::strcpy(p, text);
  return p;
}

TEST(ResultRecordTest, RequestInfoIsZeroFilledAndFreesComplete) {
  vtHTTPRequestInfo* info = NewRequestInfo();
  ASSERT_NE(info, nullptr);
  const vtHTTPRequestInfo zero{};
  // Comparing the whole struct also covers fields added later.
  EXPECT_EQ(std::memcmp(info, &zero, sizeof zero), 0);
  info->domain = Copy("example.test");
  info->path = Copy("vnr/v1/file/x");
  info->body = static_cast<uint8_t*>(std::malloc(4));
  info->user_agent = Copy(";;;;");
  info->extra_header_count = 2;
  info->extra_headers = static_cast<char**>(std::calloc(2, sizeof(char*)));
  info->extra_headers[0] = Copy("Expect:");
  info->extra_headers[1] = Copy("X-OZ-Compression-Type: zlib");
  info->extra_header_lens = static_cast<uint32_t*>(std::calloc(2, sizeof(uint32_t)));
  FreeRequestInfo(info);  // the sanitizer builds see a leak or a bad free
}

TEST(ResultRecordTest, RequestInfoFilledHalfWayFreesSafely) {
  vtHTTPRequestInfo* info = NewRequestInfo();
  ASSERT_NE(info, nullptr);
  info->domain = Copy("example.test");
  // The count is set before the arrays are allocated.
  info->extra_header_count = 2;
  // With a count of 2 and both arrays still null, a loop that trusted the count alone would read
  // through a null pointer.
  FreeRequestInfo(info);

  info = NewRequestInfo();
  info->extra_header_count = 2;
  info->extra_headers = static_cast<char**>(std::calloc(2, sizeof(char*)));
  // calloc leaves slot 1 null, so freeing has to accept an empty slot as well as the unset
  // extra_header_lens.
  info->extra_headers[0] = Copy("Expect:");
  FreeRequestInfo(info);
  FreeRequestInfo(nullptr);
}

}  // namespace
}  // namespace corvane::vantor
