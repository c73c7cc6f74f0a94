#include "pipeline/bucket_state_cache.h"

namespace corvane::vantor {

BucketStateCache::BucketStateCache(std::shared_ptr<CCNamedLog> logger, size_t expected)
    : CommonLogger(std::move(logger)) {
  map_.reserve(expected);
}

BucketStateCache::~BucketStateCache() = default;

uint64_t BucketStateCache::Check(std::string_view uri) {
  const Key key = MakeKey(uri);
  uint64_t id = kNotFound;
  {
    std::lock_guard<std::mutex> lock(lock_);
    auto it = map_.find(key);
    if (it != map_.end()) id = it->second;
  }
  if (id == kNotFound) {
    VT_LOG(logger_, VT_DEBUG, "Not in state cache: {0}", uri);
  } else {
    VT_LOG(logger_, VT_DEBUG, "Hit state cache: {0}", uri);
  }
  return id;
}

uint64_t BucketStateCache::CheckAndInsert(std::string_view uri, uint64_t id) {
  const Key key = MakeKey(uri);
  uint64_t registered = id;
  bool inserted = false;
  {
    std::lock_guard<std::mutex> lock(lock_);
    auto [it, fresh] = map_.try_emplace(key, id);
    inserted = fresh;
    registered = it->second;
  }
  if (!inserted) {
    VT_LOG(logger_, VT_DEBUG, "Hit state cache: {0}", uri);
  } else {
    VT_LOG(logger_, VT_DEBUG, "Not in state cache, insert a new one: {0}", uri);
  }
  return registered;
}

bool BucketStateCache::Delete(std::string_view uri) {
  const Key key = MakeKey(uri);
  bool found = false;
  {
    std::lock_guard<std::mutex> lock(lock_);
    found = map_.erase(key) != 0;
  }
  if (!found) {
    VT_LOG(logger_, VT_WARN, "Delete invalide query string {0} from state cache", uri);
    return false;
  }
  VT_LOG(logger_, VT_DEBUG, "Delete state cache: {0}", uri);
  return true;
}

size_t BucketStateCache::Size() const {
  std::lock_guard<std::mutex> lock(lock_);
  return map_.size();
}

}  // namespace corvane::vantor
