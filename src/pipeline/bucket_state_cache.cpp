#include "pipeline/bucket_state_cache.h"

namespace corvane::vantor {

BucketStateCache::BucketStateCache(std::shared_ptr<CCNamedLog> logger, size_t expected)
    : CommonLogger(std::move(logger)) {
  // For 100 expected entries, each of the 16 shards reserves 100 / 16 + 1 = 7.
  for (Shard& shard : shards_) shard.map.reserve(expected / kShards + 1);
}

BucketStateCache::~BucketStateCache() = default;

bool BucketStateCache::EraseLocked(Shard& shard, const Key& key, uint64_t id) {
  auto it = shard.map.find(key);
  if (it == shard.map.end() || (id != kNoBucket && it->second != id)) {
    VT_LOG(logger_, VT_WARN, "Delete invalide query string {0} from state cache", key.uri);
    return false;
  }
  VT_LOG(logger_, VT_DEBUG, "Delete state cache: {0}", key.uri);
  if (shard.spare_count < kSpareNodes) {
    shard.spares[shard.spare_count++] = shard.map.extract(it);
  } else {
    shard.map.erase(it);
  }
  shard.entries.store(shard.map.size(), std::memory_order_relaxed);
  if (shard.map.empty()) busy_shards_.fetch_sub(1, std::memory_order_seq_cst);
  return true;
}

BucketStateCache::Map::iterator BucketStateCache::InsertLocked(Shard& shard, const Key& key,
                                                               uint64_t id) {
  if (shard.map.empty()) busy_shards_.fetch_add(1, std::memory_order_seq_cst);
  Map::iterator it;
  if (shard.spare_count > 0) {
    Map::node_type& node = shard.spares[--shard.spare_count];
    node.key() = key;
    node.mapped() = id;
    it = shard.map.insert(std::move(node)).position;
  } else {
    it = shard.map.try_emplace(key, id).first;
  }
  shard.entries.store(shard.map.size(), std::memory_order_relaxed);
  return it;
}

bool BucketStateCache::Delete(std::string_view uri, uint64_t id) {
  const Key key = MakeKey(uri);
  Shard& shard = ShardOf(key);
  std::lock_guard<std::mutex> lock(shard.lock);
  return EraseLocked(shard, key, id);
}

size_t BucketStateCache::Size() const {
  size_t size = 0;
  // Shards are locked one at a time, so the sum may mix different moments.
  for (const Shard& shard : shards_) {
    std::lock_guard<std::mutex> lock(shard.lock);
    size += shard.map.size();
  }
  return size;
}

}  // namespace corvane::vantor
