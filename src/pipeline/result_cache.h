// What the bucket pool needs from a result cache, and how it makes one.
//
// The pool reaches its cache only through ResultCacheInterface, so the cache
// behind it (vtCache in the library) can change without touching the pool.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "common/krd_status.h"
#include "common/query_types.h"

namespace corvane::vantor {

class CCNamedLog;
class CShmPerfObjectEx;

class ResultCacheInterface {
 public:
  virtual ~ResultCacheInterface() = default;

  // Reads the cache file `file_name` in `folder` (null: the current
  // directory). Without this call the cache lives in memory only.
  virtual KRDStatus Init(const std::wstring& file_name, const std::wstring* folder) = 0;

  // True on a hit; `out` then holds the body with curl_code 0, status 200.
  virtual bool Query(const std::string& key, QueryResponse* out) = 0;

  // Keeps `size` bytes at `data` under `key` until `purge_time` (seconds
  // since 1970 UTC).
  virtual void Insert(const std::string& key, const uint8_t* data, uint32_t size,
                      uint64_t purge_time) = 0;
};

// Makes a cache of `capacity` entries; `counters` may be null. May return
// null when no cache can be made.
using ResultCacheFactory = std::function<std::shared_ptr<ResultCacheInterface>(
    int32_t capacity, std::shared_ptr<CCNamedLog> logger,
    std::shared_ptr<CShmPerfObjectEx> counters)>;

// The library's cache: a vtCache. `freeing_probe` (may be empty) answers
// whether the process is tearing its objects down when the cache writes its
// file at destruction.
ResultCacheFactory VtResultCacheFactory(std::function<bool()> freeing_probe = {});

}  // namespace corvane::vantor
