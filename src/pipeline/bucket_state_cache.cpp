#include "pipeline/bucket_state_cache.h"

namespace corvane::vantor {

BucketStateCache::BucketStateCache(std::shared_ptr<CCNamedLog> logger)
    : CommonLogger(std::move(logger), "Vantor.BucketStateCache") {}

BucketStateCache::~BucketStateCache() = default;

uint64_t BucketStateCache::Check(const QUERY_INFO& query) {
  std::lock_guard<std::mutex> lock(lock_);
  auto it = map_.find(query.uri);
  if (it == map_.end()) {
    VT_LOG(logger_, VT_DEBUG, "Not in state cache: {0}", query.uri);
    return kNotFound;
  }
  VT_LOG(logger_, VT_DEBUG, "Hit state cache: {0}", query.uri);
  return it->second;
}

uint64_t BucketStateCache::CheckAndInsert(const QUERY_INFO& query, uint64_t id) {
  std::lock_guard<std::mutex> lock(lock_);
  auto [it, inserted] = map_.try_emplace(query.uri, id);
  if (!inserted) {
    VT_LOG(logger_, VT_DEBUG, "Hit state cache: {0}", query.uri);
    return it->second;
  }
  VT_LOG(logger_, VT_DEBUG, "Not in state cache, insert a new one: {0}", query.uri);
  return id;
}

bool BucketStateCache::Delete(const QUERY_INFO& query) {
  std::lock_guard<std::mutex> lock(lock_);
  auto it = map_.find(query.uri);
  if (it == map_.end()) {
    VT_LOG(logger_, VT_WARN, "Delete invalide query string {0} from state cache", query.uri);
    return false;
  }
  VT_LOG(logger_, VT_DEBUG, "Delete state cache: {0}", query.uri);
  map_.erase(it);
  return true;
}

size_t BucketStateCache::Size() const {
  std::lock_guard<std::mutex> lock(lock_);
  return map_.size();
}

}  // namespace corvane::vantor
