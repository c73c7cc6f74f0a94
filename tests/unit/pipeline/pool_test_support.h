// Helpers shared by the bucket pool tests: questions, a pool with its caches
// on, and a cache wrapper that runs a hook inside the pool's cache lookup.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/query_types.h"
#include "logging/log.h"
#include "pipeline/bucket_manager.h"
#include "pipeline/bucket_ticket.h"
#include "pipeline/result_cache.h"

namespace corvane::vantor::test {

inline std::shared_ptr<CCNamedLog> QuietLog() {
  return std::make_shared<CCNamedLog>(nullptr, L"TEST");
}

inline QUERY_INFO MakeQuery(const std::string& uri, const std::string& body = "input",
                            const std::string& engine = "engine/1.0") {
  QUERY_INFO q;
  q.uri = uri;
  q.body.assign(body.begin(), body.end());
  q.body_size = static_cast<int32_t>(q.body.size());
  q.engine_name = engine;
  return q;
}

inline std::vector<uint8_t> Bytes(const std::string& text) {
  return std::vector<uint8_t>(text.begin(), text.end());
}

inline BucketResult Answer(int32_t status, int32_t curl_code = 0, std::string text = {}) {
  BucketResult r;
  r.curl_code = curl_code;
  r.status_code = status;
  r.error_text = std::move(text);
  return r;
}

// Wraps the library's cache; `on_query` (when set) runs at the start of every
// lookup, and `answer` (when set) answers a lookup before the cache does.
class HookedCache : public ResultCacheInterface {
 public:
  explicit HookedCache(std::shared_ptr<ResultCacheInterface> inner) : inner_(std::move(inner)) {}
  KRDStatus Init(const std::wstring& file_name, const std::wstring* folder) override {
    return inner_->Init(file_name, folder);
  }
  bool Query(const std::string& key, QueryResponse* out) override {
    if (on_query) on_query(key);
    if (answer && answer(key, out)) return true;
    return inner_->Query(key, out);
  }
  void Insert(const std::string& key, const uint8_t* data, uint32_t size,
              uint64_t purge_time) override {
    inner_->Insert(key, data, size, purge_time);
  }
  std::function<void(const std::string&)> on_query;
  std::function<bool(const std::string&, QueryResponse*)> answer;

 private:
  std::shared_ptr<ResultCacheInterface> inner_;
};

// A pool with result cache and state cache on, the cache living in memory.
inline std::unique_ptr<BucketManager> MakePoolWithCache(uint64_t buckets) {
  auto pool = std::make_unique<BucketManager>(QuietLog(), buckets);
  pool->InitCache(100, nullptr, L"", L"");
  return pool;
}

// The same with the cache wrapped in a HookedCache, returned through `hooked`.
inline std::unique_ptr<BucketManager> MakePoolWithHookedCache(uint64_t buckets,
                                                              HookedCache** hooked) {
  auto factory = [hooked](int32_t capacity, std::shared_ptr<CCNamedLog> log,
                          std::shared_ptr<CShmPerfObjectEx> counters) {
    auto cache = std::make_shared<HookedCache>(VtResultCacheFactory()(capacity, log, counters));
    *hooked = cache.get();
    return std::shared_ptr<ResultCacheInterface>(cache);
  };
  auto pool = std::make_unique<BucketManager>(QuietLog(), buckets, factory);
  pool->InitCache(100, nullptr, L"", L"");
  return pool;
}

// The answer body of the ticket's bucket as text (empty when there is none).
inline std::string BodyOf(const BucketTicket& ticket) {
  const uint8_t* body = nullptr;
  int32_t size = 0;
  const BucketResult* result = nullptr;
  if (ticket.GetResult(&body, &size, &result) != KRD_OK || body == nullptr) return {};
  return std::string(reinterpret_cast<const char*>(body), size);
}

// Whether the ticket's bucket holds a usable answer.
inline bool HasResult(const BucketTicket& ticket) {
  bool has = false;
  EXPECT_EQ(ticket.HasResult(&has), KRD_OK);
  return has;
}

// How a wait of `milliseconds` on the ticket's bucket ended.
inline WaitOutcome WaitOn(const BucketTicket& ticket, uint32_t milliseconds = 0) {
  auto w = static_cast<WaitOutcome>(12345);  // neither outcome
  EXPECT_EQ(ticket.Wait(milliseconds, &w), KRD_OK);
  return w;
}

// The state of bucket `id`; all false and 0 for an invalid ID.
inline BUCKET_INFO::State StateOf(const BucketManager& pool, uint64_t id) {
  return pool.StateOf(id).value_or(BUCKET_INFO::State{});
}
inline BUCKET_INFO::State StateOf(const BucketManager& pool, const BucketTicket& ticket) {
  return StateOf(pool, ticket.Id());
}

}  // namespace corvane::vantor::test
