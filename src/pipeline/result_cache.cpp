/*
 * Adapts vtCache to ResultCacheInterface, so that its user holds the cache through the abstract
 * type alone. The factory takes the freeing probe up front; each later call supplies capacity,
 * logger and counters and builds a new adapter, whose calls go straight to the vtCache it owns.
 */
#include "pipeline/result_cache.h"

#include "cache/vt_cache.h"

namespace corvane::vantor {

namespace {

class VtResultCache final : public ResultCacheInterface {
 public:
  VtResultCache(int32_t capacity, std::shared_ptr<CCNamedLog> logger,
                std::shared_ptr<CShmPerfObjectEx> counters, std::function<bool()> freeing_probe)
      : cache_(capacity, std::move(logger), std::move(counters), std::move(freeing_probe)) {}

  KRDStatus Init(const std::wstring& file_name, const std::wstring* folder) override {
    return cache_.Init(file_name, folder);
  }
  bool Query(const std::string& key, QueryResponse* out) override { return cache_.Query(key, out); }
  void Insert(const std::string& key, const uint8_t* data, uint32_t size,
              uint64_t purge_time) override {
    cache_.Insert(key, data, size, purge_time);
  }

 private:
  vtCache cache_;
};

}  // namespace

ResultCacheFactory VtResultCacheFactory(std::function<bool()> freeing_probe) {
  return [probe = std::move(freeing_probe)](
             int32_t capacity, std::shared_ptr<CCNamedLog> logger,
             std::shared_ptr<CShmPerfObjectEx> counters) -> std::shared_ptr<ResultCacheInterface> {
    // The probe is copied, not moved, so the same factory can make further caches that still have
    // it.
    return std::make_shared<VtResultCache>(capacity, std::move(logger), std::move(counters), probe);
  };
}

}  // namespace corvane::vantor
