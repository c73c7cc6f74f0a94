// How a question's end reaches the host: the status and detail code for each
// answer a bucket can hold, for a response the host fetched itself, for a
// question the pool refused and for keys their processor refused; and the
// numbers the query path's log lines print for statuses and wait outcomes.
#include "service/query_outcome.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <sstream>

#include "pipeline/bucket_manager.h"
#include "vantorlib.h"

namespace corvane::vantor {
namespace {

// Sets the two codes alone. Whether a body came is not part of it: the table passes that
// separately as has_result.
BucketResult Answer(int32_t curl_code, int32_t status_code) {
  BucketResult answer;
  answer.curl_code = curl_code;
  answer.status_code = status_code;
  return answer;
}

TEST(MapQueryOutcomeTest, Table) {
  const struct {
    const char* what;
    BucketResult answer;
    bool has_result;
    QueryOutcome expected;
  } cases[] = {
      {"200 with a body", Answer(0, 200), true, {VTDL_OK, 0, true}},
      {"404 with a body", Answer(0, 404), true, {VTDL_SERVER_ERROR, 404, true}},
      {"503 with a body", Answer(0, 503), true, {VTDL_SERVER_ERROR, 503, true}},
      {"204: not 200", Answer(0, 204), true, {VTDL_SERVER_ERROR, 204, true}},
      {"libcurl timeout", Answer(28, 0), false, {VTDL_TIMEOUT, 10028, false}},
      {"connection refused", Answer(7, 0), false, {VTDL_NETWORK_ERROR, 10007, false}},
      {"lost after the status line", Answer(56, 200), false, {VTDL_NETWORK_ERROR, 10056, false}},
      {"200 without a usable body", Answer(0, 200), false, {VTDL_NETWORK_ERROR, 10000, false}},
      {"woken without any transfer", Answer(-1, 0), false, {VTDL_NETWORK_ERROR, 9999, false}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(MapQueryOutcome(c.answer, c.has_result), c.expected) << c.what;
  }
}

// The libcurl code is looked at first: 7 gives 10007 even beside a status of 200. With code 0 the
// HTTP status itself is the detail, and a status of 0 still counts as a server error.
TEST(MapHostResponseTest, Table) {
  const struct {
    const char* what;
    int32_t http_status;
    int32_t curl_code;
    QueryOutcome expected;
  } cases[] = {
      {"server error", 500, 0, {VTDL_SERVER_ERROR, 500, false}},
      {"not found", 404, 0, {VTDL_SERVER_ERROR, 404, false}},
      {"no answer at all", 0, 0, {VTDL_SERVER_ERROR, 0, false}},
      {"libcurl failure wins over a status", 200, 7, {VTDL_NETWORK_ERROR, 10007, false}},
      // The host's own timeout is a network error, unlike a transfer of ours.
      {"libcurl timeout", 0, 28, {VTDL_NETWORK_ERROR, 10028, false}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(MapHostResponse(c.http_status, c.curl_code), c.expected) << c.what;
  }
}

// Of the rows here, the no-socket flag changes only KRD_NO_CACHE_ITEM: a handle that may use the
// network reports scanning as disabled, a no-socket one reports a cache miss.
TEST(MapPoolRefusalTest, Table) {
  const struct {
    KRDStatus pool_status;
    bool no_socket;
    int32_t expected;
  } cases[] = {
      {KRD_FULL_ERROR, false, VTDL_NO_AVAILABLE_RESOURCE},
      {KRD_FULL_ERROR, true, VTDL_NO_AVAILABLE_RESOURCE},
      {KRD_NO_CACHE_ITEM, false, VTDL_CLOUD_SCAN_DISABLED},
      {KRD_NO_CACHE_ITEM, true, VTDL_NO_RESULT_IN_CACHE},
      {KRD_OUT_OF_BOUNDARY, false, VTDL_FAIL},
      {KRD_INVALID_PARAMS, true, VTDL_FAIL},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(MapPoolRefusal(c.pool_status, c.no_socket), c.expected)
        << c.pool_status << (c.no_socket ? " no-socket" : " query");
  }
}

TEST(MapKeysStatusTest, Table) {
  const struct {
    KRDStatus keys_status;
    int32_t expected;
  } cases[] = {
      {KRD_OK, VTDL_OK},
      {KRD_INVALID_PARAMS, VTDL_INVALID_PARAM},  // refused keys
      {KRD_NOT_SUPPORT_ERROR, VTDL_FAIL},        // an engine type without a processor
      {KRD_FAIL, VTDL_FAIL},                     // composing failed
  };
  for (const auto& c : cases) {
    EXPECT_EQ(MapKeysStatus(c.keys_status), c.expected) << c.keys_status;
  }
}

TEST(QueryLogNumbersTest, StatusesAndWaitOutcomesPrintTheirCodes) {
  // The statuses have to format as integers, or the hex form {1:x} would not work on them.
  EXPECT_EQ(fmt::format("{0} {1:x} {2}", KRD_OK, KRD_NO_CACHE_ITEM, KRD_INVALID_PARAMS),
            "0 20005 3");
  // The failed outcome must print as an unsigned 32-bit number; a signed one would show -1.
  EXPECT_EQ(fmt::format("dwRet={0} dwRet={1} dwRet={2}", WaitOutcome::kSignaled,
                        WaitOutcome::kTimeout, WaitOutcome::kFailed),
            "dwRet=0 dwRet=258 dwRet=4294967295");
  EXPECT_EQ(ToString(KRD_BM_DUPLICATE), "KRD_BM_DUPLICATE");
  // No status has the number 99, so its name is empty. The stream operator still prints the number
  // in brackets, which keeps an unknown status readable in a log.
  EXPECT_EQ(ToString(static_cast<KRDStatus>(99)), "");
  std::ostringstream out;
  out << KRD_OPEN_FAIL << ", " << static_cast<KRDStatus>(99);
  EXPECT_EQ(out.str(), "KRD_OPEN_FAIL (65537), (99)");
}

}  // namespace
}  // namespace corvane::vantor
