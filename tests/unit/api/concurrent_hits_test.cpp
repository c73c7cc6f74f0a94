// Cache hits through the exported functions from many threads while the
// handle is deleted under them: every answer is whole until its result is
// deleted, every call ends with a documented status, and the deletion ends.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "support/latch.h"
#include "support/temp_folder.h"
#include "vantorlib.h"

namespace corvane::vantor {
namespace {

constexpr int kKeys = 16;

struct Keys {
  uint8_t digest[kKeys][VTDL_DIGEST_SIZE] = {};
  vtFileKeysV1 keys[kKeys] = {};
  std::string body[kKeys];

  Keys() {
    for (int i = 0; i < kKeys; ++i) {
      digest[i][0] = static_cast<uint8_t>(i);
      keys[i] = vtFileKeysV1{
          VTDL_FILE_KEYS_VERSION_1, static_cast<uint32_t>(i), 2, 3, digest[i], digest[i], "engine"};
      body[i] = "answer number " + std::to_string(i);
    }
  }
};

const uint8_t kInput[8] = {'q', 'u', 'e', 's', 't', 'i', 'o', 'n'};

// Writes a cache file holding one answer per key through a no-socket handle.
void FillCacheFile(const std::wstring& folder, const Keys& k) {
  uint64_t filler = 0;
  ASSERT_EQ(vtCreateHandle(VTDL_FILE, VTDL_NO_SOCKET, &filler), VTDL_OK);
  ASSERT_EQ(vtSetConfigString(filler, VTDL_CONFIG_KEY_DATA_PATH, folder.c_str()), VTDL_OK);
  ASSERT_EQ(vtStartService(filler), VTDL_OK);
  const vtQueryStruct para{VTDL_QUERY_STRUCT_VERSION, 0, filler};
  for (int i = 0; i < kKeys; ++i) {
    vtHTTPRequestInfo* info = nullptr;
    ASSERT_EQ(vtComposeHTTPRequestInfo(&para, &k.keys[i], kInput, sizeof kInput, &info), VTDL_OK);
    const std::string path(info->path, info->path_len);
    vtReleaseRequestInfo(&info);
    vtHTTPResponseInfo response{};
    response.struct_version = VTDL_HTTP_RESPONSE_INFO_VERSION_4;
    response.query_path = path.data();
    response.query_path_len = static_cast<uint32_t>(path.size());
    response.http_return_code = 200;
    response.cache_max_age = 3600;
    response.body = reinterpret_cast<const uint8_t*>(k.body[i].data());
    response.body_len = static_cast<uint32_t>(k.body[i].size());
    vtResultStruct* result = nullptr;
    ASSERT_EQ(vtComposeResultHandle(&para, &response, &result), VTDL_OK);
    vtDeleteResult(result);
  }
  ASSERT_EQ(vtDeleteHandle(filler), VTDL_OK);
}

TEST(ConcurrentHitsTest, HitsFromManyThreadsWhileTheHandleIsDeleted) {
  support::TempFolder dir("vt-hits-");
  ASSERT_FALSE(dir.path().empty());
  const std::wstring folder = dir.Wide();
  const Keys k;
  FillCacheFile(folder, k);
  if (HasFatalFailure()) return;

  uint64_t handle = 0;
  ASSERT_EQ(vtCreateHandle(VTDL_FILE, VTDL_QUERY, &handle), VTDL_OK);
  ASSERT_EQ(vtSetConfigString(handle, VTDL_CONFIG_KEY_DATA_PATH, folder.c_str()), VTDL_OK);
  // Nothing listens there: every answer has to come from the cache.
  ASSERT_EQ(vtSetConfigString(handle, VTDL_CONFIG_KEY_SERVER_HOST, L"127.0.0.1:9"), VTDL_OK);
  ASSERT_EQ(vtSetConfigInteger(handle, VTDL_CONFIG_KEY_THREAD_COUNT, 1), VTDL_OK);
  ASSERT_EQ(vtStartService(handle), VTDL_OK);

  constexpr int kThreads = 16;
  constexpr int kHitsBeforeDelete = 50;
  support::Latch warmed_up(kThreads);
  std::atomic<int> wrong{0}, hits{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      const vtQueryStruct para{VTDL_QUERY_STRUCT_VERSION, 0, handle};
      for (int n = 0;; ++n) {
        const int i = (t + n) % kKeys;
        vtResultStruct* result = nullptr;
        const int32_t rc = vtQuery(&para, &k.keys[i], kInput, sizeof kInput, &result);
        if (n == kHitsBeforeDelete) warmed_up.count_down();
        if (rc == VTDL_OK) {
          const uint8_t* body = nullptr;
          int32_t size = 0;
          const int32_t blob = vtGetResultBlob(result, &body, &size);
          // The body stays whole until the result is deleted; it is no longer
          // handed out once the handle is gone (the delete may have finished
          // since vtQuery answered).
          if (blob == VTDL_OK) {
            if (std::string(reinterpret_cast<const char*>(body), static_cast<size_t>(size)) !=
                k.body[i]) {
              ADD_FAILURE() << "body of " << size << " bytes, not " << k.body[i].size();
              ++wrong;
            }
          } else if (blob != VTDL_INVALID_PARAM) {
            ADD_FAILURE() << "vtGetResultBlob status " << blob;
            ++wrong;
          }
          ++hits;
        } else if (rc != VTDL_SERVICE_STOPPED && rc != VTDL_NOT_INIT && rc != VTDL_INVALID_PARAM) {
          ADD_FAILURE() << "vtQuery status " << rc;
          ++wrong;
        }
        if (result) {
          EXPECT_EQ(vtDeleteResult(result), VTDL_OK);
        }
        // The handle is gone once vtQuery no longer knows it.
        if (rc == VTDL_INVALID_PARAM) {
          if (n < kHitsBeforeDelete) warmed_up.count_down();
          break;
        }
      }
    });
  }
  warmed_up.wait();
  EXPECT_EQ(vtDeleteHandle(handle), VTDL_OK);
  for (auto& t : threads) t.join();
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_GE(hits.load(), kThreads * kHitsBeforeDelete);
}

}  // namespace
}  // namespace corvane::vantor
