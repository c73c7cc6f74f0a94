// VTD::Query on a service object made without files: the refusals before a
// question reaches the pool, and a no-socket handle answering from the cache
// that the host's own response filled. The result cache lives in memory.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>

#include "config/vt_configure.h"
#include "service/vtd.h"
#include "vantorlib.h"

namespace corvane::vantor {
namespace {

// A record as the exported functions hand it in: no bucket, no body.
vtResultStruct FreshRecord() {
  vtResultStruct r{};
  r.bucket_id = UINT64_MAX;
  r.curl_error_code = -1;
  r.detail_code = -1;
  return r;
}

class VtdQueryTest : public ::testing::Test {
 public:  // the case table's calls reach the keys and the input
  void SetUp() override {
    keys_.version = VTDL_FILE_KEYS_VERSION_1;
    keys_.number1 = 7;
    keys_.digest1 = digest_;
    keys_.engine_name = "scan-engine";
  }

  // A file-engine object of `operation_type`, started when `start` is set.
  std::unique_ptr<VTD> Make(uint32_t operation_type, bool start) {
    auto vtd = std::make_unique<VTD>(VTDL_FILE, operation_type);
    VtConfigure& config = *vtd->Config();
    EXPECT_EQ(config.SetString(VTDL_CONFIG_KEY_SERVER_HOST, L"cloud.example.test"), VTDL_OK);
    // One process's cache in memory: no cache file is read or written.
    EXPECT_EQ(config.SetInteger(VTDL_CONFIG_KEY_ENABLE_MULTI_PROCESS, 1), VTDL_OK);
    if (start) {
      EXPECT_EQ(vtd->Initialize(), VTDL_OK);
    }
    return vtd;
  }

  int32_t Ask(VTD& vtd, vtResultStruct* result) {
    return vtd.Query(&keys_, input_, sizeof input_, result);
  }

  // The path the object composes for the keys, as the host would send it.
  std::string PathOf(VTD& vtd) {
    vtHTTPRequestInfo info{};
    EXPECT_EQ(vtd.ComposeHTTPRequestInfo(&keys_, input_, sizeof input_, &info), VTDL_OK);
    std::string path = info.path ? std::string(info.path, info.path_len) : std::string();
    std::free(info.domain);
    std::free(info.path);
    std::free(info.body);
    std::free(info.user_agent);
    for (uint32_t i = 0; i < info.extra_header_count; ++i) std::free(info.extra_headers[i]);
    std::free(info.extra_headers);
    std::free(info.extra_header_lens);
    return path;
  }

  vtFileKeysV1 keys_{};
  uint8_t digest_[VTDL_DIGEST_SIZE] = {0xde, 0xad, 0xbe, 0xef};
  uint8_t input_[8] = {'f', 'e', 'a', 't', 'u', 'r', 'e', 's'};
};

TEST_F(VtdQueryTest, RefusalsComeBeforeThePool) {
  struct Case {
    const char* what;
    uint32_t operation_type;
    bool start;
    std::function<int32_t(VTD&, VtdQueryTest&)> ask;
    int32_t expected;
  };
  const auto plain = [](VTD& v, VtdQueryTest& t) {
    vtResultStruct r = FreshRecord();
    return t.Ask(v, &r);
  };
  const Case cases[] = {
      {"not started", VTDL_QUERY, false, plain, VTDL_NOT_INIT},
      {"probe object", VTDL_CHK_SVR_STATUS, false, plain, VTDL_INVALID_PARAM},
      {"no keys", VTDL_NO_SOCKET, true,
       [](VTD& v, VtdQueryTest& t) {
         vtResultStruct r = FreshRecord();
         return v.Query(nullptr, t.input_, sizeof t.input_, &r);
       },
       VTDL_INVALID_PARAM},
      {"no input", VTDL_NO_SOCKET, true,
       [](VTD& v, VtdQueryTest& t) {
         vtResultStruct r = FreshRecord();
         return v.Query(&t.keys_, t.input_, 0, &r);
       },
       VTDL_INVALID_PARAM},
      {"no record", VTDL_NO_SOCKET, true,
       [](VTD& v, VtdQueryTest& t) {
         return v.Query(&t.keys_, t.input_, sizeof t.input_, nullptr);
       },
       VTDL_INVALID_PARAM},
      {"stopped", VTDL_NO_SOCKET, true,
       [plain](VTD& v, VtdQueryTest& t) {
         EXPECT_EQ(v.SetStopEvent(), VTDL_OK);
         return plain(v, t);
       },
       VTDL_SERVICE_STOPPED},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto vtd = Make(c.operation_type, c.start);
    EXPECT_EQ(c.ask(*vtd, *this), c.expected);
  }
}

TEST_F(VtdQueryTest, NoSocketAnswersFromWhatTheHostFetched) {
  auto vtd = Make(VTDL_NO_SOCKET, true);
  vtResultStruct first = FreshRecord();
  EXPECT_EQ(Ask(*vtd, &first), VTDL_NO_RESULT_IN_CACHE);
  EXPECT_EQ(first.bucket_id, UINT64_MAX);

  const std::string path = PathOf(*vtd);
  ASSERT_FALSE(path.empty());
  const std::string body = "the answer";
  vtHTTPResponseInfo response{};
  response.struct_version = VTDL_HTTP_RESPONSE_INFO_VERSION_4;
  response.query_path = path.data();
  response.query_path_len = static_cast<uint32_t>(path.size());
  response.http_return_code = 200;
  response.cache_max_age = 600;
  response.body = reinterpret_cast<const uint8_t*>(body.data());
  response.body_len = static_cast<uint32_t>(body.size());
  vtResultStruct stored = FreshRecord();
  ASSERT_EQ(vtd->ComposeResultHandle(&response, &stored), VTDL_OK);
  ASSERT_NE(stored.bucket_id, UINT64_MAX);
  EXPECT_EQ(vtd->FreeBucket(stored.bucket_id), VTDL_OK);

  // Asked again, the answer comes from the cache in a bucket of its own that
  // the record holds until it is freed.
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    vtResultStruct hit = FreshRecord();
    ASSERT_EQ(Ask(*vtd, &hit), VTDL_OK);
    ASSERT_NE(hit.bucket_id, UINT64_MAX);
    ASSERT_NE(hit.body, nullptr);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(hit.body), hit.body_size), body);
    EXPECT_EQ(hit.http_return_code, 200);
    EXPECT_EQ(hit.curl_error_code, 0);
    EXPECT_EQ(vtd->FreeBucket(hit.bucket_id), VTDL_OK);
  }
  EXPECT_EQ(vtd->Deinitialize(), VTDL_OK);
}

}  // namespace
}  // namespace corvane::vantor
