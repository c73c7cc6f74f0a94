#include "api/result_record.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

namespace corvane::vantor {
namespace {

void ExpectInitialValues(const vtResultStruct& r) {
  EXPECT_EQ(r.handle_id, 0u);
  EXPECT_EQ(r.bucket_id, UINT64_MAX);
  EXPECT_EQ(r.body, nullptr);
  EXPECT_EQ(r.body_size, 0);
  EXPECT_EQ(r.return_code, 0);
  EXPECT_EQ(r.curl_error_code, -1);
  EXPECT_EQ(r.http_return_code, 0);
  EXPECT_EQ(r.detail_code, -1);
  EXPECT_STREQ(r.return_code_name, "");
  EXPECT_STREQ(r.error_string, "");
}

TEST(ResultRecordTest, NewRecordHasTheInitialValues) { ExpectInitialValues(*NewResultRecord()); }

// A deleted record is kept by its thread and handed out again, as new; a
// second delete of it meanwhile is refused, not carried out twice.
TEST(ResultRecordTest, ADeletedRecordComesBackAsNewAndASecondDeleteIsRefused) {
  vtResultStruct* first = NewResultRecord().release();
  first->handle_id = 4242;  // no such handle: no bucket to give back
  first->bucket_id = 3;
  first->detail_code = 7;
  std::strcpy(first->error_string, "stale");
  EXPECT_EQ(vtDeleteResult(first), VTDL_OK);
  EXPECT_TRUE(IsReleasedResultRecord(first));
  EXPECT_EQ(vtDeleteResult(first), VTDL_INVALID_PARAM);

  ResultRecordPtr again = NewResultRecord();
  EXPECT_EQ(again.get(), first);
  EXPECT_FALSE(IsReleasedResultRecord(first));
  ExpectInitialValues(*again);

  // Another thread keeps its own: this one's is nothing to it.
  vtResultStruct* other = nullptr;
  std::thread([&] {
    other = NewResultRecord().release();
    EXPECT_FALSE(IsReleasedResultRecord(first));
    EXPECT_EQ(vtDeleteResult(other), VTDL_OK);
    EXPECT_TRUE(IsReleasedResultRecord(other));
  }).join();  // its record is freed as the thread ends
  EXPECT_FALSE(IsReleasedResultRecord(other));
}

// A second delete is refused whichever thread makes it and whatever was
// deleted in between, as long as a thread still keeps the record (the last
// eight it deleted): the bucket is not given back twice and no record is
// kept twice (which ended in a use after free).
TEST(ResultRecordTest, ASecondDeleteIsRefusedOnAnyThreadWhileTheRecordIsKept) {
  auto make = [] {
    vtResultStruct* record = NewResultRecord().release();
    record->handle_id = 4242;  // no such handle: no bucket to give back
    return record;
  };
  // Not the thread's latest: two deleted, both deleted again.
  vtResultStruct* first = make();
  vtResultStruct* second = make();
  EXPECT_EQ(vtDeleteResult(first), VTDL_OK);
  EXPECT_EQ(vtDeleteResult(second), VTDL_OK);
  EXPECT_EQ(vtDeleteResult(first), VTDL_INVALID_PARAM);
  EXPECT_EQ(vtDeleteResult(second), VTDL_INVALID_PARAM);

  // Deleted here, deleted again on another thread; made there and deleted
  // here, then again there.
  vtResultStruct* here = make();
  EXPECT_EQ(vtDeleteResult(here), VTDL_OK);
  vtResultStruct* there = nullptr;
  std::thread([&] {
    EXPECT_EQ(vtDeleteResult(here), VTDL_INVALID_PARAM);
    there = make();
  }).join();
  EXPECT_EQ(vtDeleteResult(there), VTDL_OK);
  std::thread([&] { EXPECT_EQ(vtDeleteResult(there), VTDL_INVALID_PARAM); }).join();

  // Each comes back once, as new.
  std::vector<vtResultStruct*> again;
  for (int i = 0; i < 4; ++i) {
    again.push_back(NewResultRecord().release());
    ExpectInitialValues(*again.back());
  }
  for (vtResultStruct* record : {first, second, here, there}) {
    EXPECT_EQ(std::count(again.begin(), again.end(), record), 1);
  }
  for (vtResultStruct* record : again) EXPECT_EQ(vtDeleteResult(record), VTDL_OK);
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
