// Which bucket carries each question in flight, keyed by the question's uri
// (compared byte for byte), so that a second caller with the same question
// can join the first one's bucket.
//
// The table is split into shards by the uri's hash, each with its own lock,
// so that questions about different files do not wait for each other. The
// hash is computed before any lock is taken. A question writes its own
// shard's lines (its lock, its count, its table); the one count all shards
// share, of the shards holding entries, changes only when a shard empties
// or fills, which with many questions in flight is rare. A shard keeps the
// nodes of entries it removed for the next ones, so registering a question
// allocates nothing once it runs. What must happen together
// with a lookup (joining the bucket found, marking a new one registered, freeing an abandoned one)
// runs as a callback under the shard's lock.
//
// The table keeps no copy of a uri: an entry refers to the uri text it was
// registered with (the bucket's own question), which must stay in place and
// unchanged until the entry is deleted.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string_view>
#include <unordered_map>

#include "common/query_types.h"
#include "logging/log.h"

namespace corvane::vantor {

class BucketStateCache : public CommonLogger {
 public:
  // Room for about `expected` entries is made at once.
  explicit BucketStateCache(std::shared_ptr<CCNamedLog> logger, size_t expected = 0);
  BucketStateCache(const BucketStateCache&) = delete;
  BucketStateCache& operator=(const BucketStateCache&) = delete;
  ~BucketStateCache();

  // The bucket registered for `uri` when `join(id)` accepts it, else kNoBucket.
  // Without a lock when nothing is registered in the uri's shard (and no
  // DEBUG line is to be written): a question registered meanwhile is still
  // found by JoinOrInsert, under the shard's lock.
  template <typename JoinFn>
  uint64_t Join(std::string_view uri, JoinFn&& join);

  // The bucket registered for `uri` when `join(id)` accepts it; otherwise
  // `id` is registered (referring to the text of `uri`), `registered()` runs
  // and `id` is returned.
  template <typename JoinFn, typename RegisteredFn>
  uint64_t JoinOrInsert(std::string_view uri, uint64_t id, JoinFn&& join,
                        RegisteredFn&& registered);

  // Removes the entry for `uri` when it names `id` (kNoBucket: whichever
  // bucket it names). True when one was removed.
  bool Delete(std::string_view uri, uint64_t id = kNoBucket);

  // When `ready()` (run under the shard's lock) is true, removes the entry
  // for `uri` naming `id` as Delete does and then runs `after()`, still under
  // the lock. `ready()`'s answer.
  template <typename ReadyFn, typename AfterFn>
  bool DeleteIf(std::string_view uri, uint64_t id, ReadyFn&& ready, AfterFn&& after);

  size_t Size() const;

  // False when no question is registered at all: a caller may then skip the
  // lookup (and the hashing) without taking a lock. A question registered
  // meanwhile is still found by JoinOrInsert, under its shard's lock.
  bool MayHoldEntries() const noexcept { return busy_shards_.load(std::memory_order_seq_cst) != 0; }

 private:
  static constexpr size_t kShards = 16;
  // Nodes a shard keeps for its next entries.
  static constexpr size_t kSpareNodes = 4;
  struct Key {
    std::string_view uri;
    size_t hash;
    bool operator==(const Key& other) const noexcept { return uri == other.uri; }
  };
  struct KeyHash {
    size_t operator()(const Key& key) const noexcept { return key.hash; }
  };
  using Map = std::unordered_map<Key, uint64_t, KeyHash>;
  struct alignas(64) Shard {
    mutable std::mutex lock;
    Map map;
    // map.size(), written under the lock; read without it by Join.
    std::atomic<size_t> entries{0};
    size_t spare_count = 0;
    Map::node_type spares[kSpareNodes];
  };

  static Key MakeKey(std::string_view uri) noexcept {
    return Key{uri, std::hash<std::string_view>{}(uri)};
  }
  Shard& ShardOf(const Key& key) noexcept { return shards_[(key.hash >> 7) % kShards]; }
  bool EraseLocked(Shard& shard, const Key& key, uint64_t id);
  // Registers `key` for `id` (not registered yet), in a kept node when there
  // is one.
  Map::iterator InsertLocked(Shard& shard, const Key& key, uint64_t id);

  std::array<Shard, kShards> shards_;
  // Shards holding entries, changed under the shard's lock when it fills or
  // empties; read without one.
  alignas(64) std::atomic<size_t> busy_shards_{0};
};

template <typename JoinFn>
uint64_t BucketStateCache::Join(std::string_view uri, JoinFn&& join) {
  const Key key = MakeKey(uri);
  Shard& shard = ShardOf(key);
  if (shard.entries.load(std::memory_order_relaxed) == 0 &&
      !log_detail::Enabled(logger_, VT_DEBUG)) {
    return kNoBucket;
  }
  std::lock_guard<std::mutex> lock(shard.lock);
  auto it = shard.map.find(key);
  if (it == shard.map.end()) {
    VT_LOG(logger_, VT_DEBUG, "Not in state cache: {0}", uri);
    return kNoBucket;
  }
  VT_LOG(logger_, VT_DEBUG, "Hit state cache: {0}", uri);
  return join(it->second) ? it->second : kNoBucket;
}

template <typename JoinFn, typename RegisteredFn>
uint64_t BucketStateCache::JoinOrInsert(std::string_view uri, uint64_t id, JoinFn&& join,
                                        RegisteredFn&& registered) {
  const Key key = MakeKey(uri);
  Shard& shard = ShardOf(key);
  std::lock_guard<std::mutex> lock(shard.lock);
  auto it = shard.map.find(key);
  if (it != shard.map.end()) {
    VT_LOG(logger_, VT_DEBUG, "Hit state cache: {0}", uri);
    if (join(it->second)) return it->second;
    // A bucket that no longer carries the question: this one takes its place
    // (and the entry refers to this one's uri text).
    Map::node_type node = shard.map.extract(it);
    node.key() = key;
    node.mapped() = id;
    shard.map.insert(std::move(node));
  } else {
    InsertLocked(shard, key, id);
    VT_LOG(logger_, VT_DEBUG, "Not in state cache, insert a new one: {0}", uri);
  }
  registered();
  return id;
}

template <typename ReadyFn, typename AfterFn>
bool BucketStateCache::DeleteIf(std::string_view uri, uint64_t id, ReadyFn&& ready,
                                AfterFn&& after) {
  const Key key = MakeKey(uri);
  Shard& shard = ShardOf(key);
  std::lock_guard<std::mutex> lock(shard.lock);
  if (!ready()) return false;
  EraseLocked(shard, key, id);
  after();
  return true;
}

}  // namespace corvane::vantor
