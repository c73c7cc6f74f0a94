// In-memory part of the result cache: a fixed pool of entries, a hash table of
// 1009 ordered chains and a list of the entries ordered by expiry time.
//
// It takes no lock of its own: its owner serialises it (vtCache changes it
// only under its lookup lock's exclusive side, and reads it under either).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "logging/log.h"

namespace corvane::vantor {

// One pool element. Links are null while the node is not in that list.
class CacheNode {
 public:
  CacheNode() = default;
  CacheNode(const CacheNode&) = delete;
  CacheNode& operator=(const CacheNode&) = delete;

  // Empties key and value and zeroes the expiry.
  void ClearData();

  // Membership in one bucket chain.
  CacheNode* chain_next = nullptr;
  CacheNode* chain_prev = nullptr;
  // Membership in the order list or in the free pool.
  CacheNode* order_next = nullptr;
  CacheNode* order_prev = nullptr;
  // Membership in the lookup index, while the node is in a chain.
  CacheNode* index_next = nullptr;
  uint64_t index_hash = 0;

  std::string key;
  std::vector<uint8_t> value;
  uint64_t PurgeTime = 0;  // seconds since 1970-01-01 00:00:00 UTC
};

// Seconds since 1970-01-01 00:00:00 UTC read from the UTC wall clock, the
// time base of every expiry test and of the expiry times callers compute.
int64_t CacheCurrentTime();

class vtCacheStorage {
 public:
  static constexpr size_t kBucketCount = 1009;
  // The bytes of keys and values the table holds at most, whatever its
  // capacity in entries: past it, the entries that expire first leave.
  static constexpr uint64_t kMaxBytes = uint64_t{256} * 1024 * 1024;
  using Clock = std::function<int64_t()>;

  // Logs to `log` (null: no lines), which must outlive the table: the cache
  // that holds the table lends it its own.
  vtCacheStorage(int32_t capacity, const CCNamedLog* log);
  vtCacheStorage(const vtCacheStorage&) = delete;
  vtCacheStorage& operator=(const vtCacheStorage&) = delete;
  ~vtCacheStorage();

  // Bucket index of a key.
  static size_t BucketOf(const std::string& key);

  // Beside the chains, every entry of the table is in a lookup index keyed by
  // a hash that is quick to compute (LookupHash, seeded per storage). Lookup
  // finds the entry holding `key`, live or expired, or returns null; it
  // changes nothing. `index_hash` is IndexHashOf(key), computed beforehand.
  uint64_t IndexHashOf(std::string_view key) const noexcept;
  const CacheNode* Lookup(std::string_view key, uint64_t index_hash) const noexcept;

  // True when a live entry with `key` is in the table; `position` (may be
  // null) receives that node, or the chain node before which the key would be
  // inserted (the chain head when it belongs at the end). An expired entry met
  // on the way is released.
  bool find(const std::string& key, CacheNode** position);
  // The same with the key's bucket index computed beforehand (BucketOf).
  bool find(const std::string& key, size_t bucket, CacheNode** position);

  // Inserts or updates the entry held by `node` (taken from GetFreeNode);
  // `bucket` is the index of the node's key (BucketOf), computed beforehand.
  void Add(CacheNode* node, size_t bucket);

  // The head of chain `bucket`, for a walk that changes nothing: the chain
  // runs from head.chain_next back to the head, keys in ascending order.
  const CacheNode& ChainHead(size_t bucket) const noexcept { return buckets_[bucket]; }
  // A node ready to be filled, evicting the entry that expires first when the
  // pool is exhausted. Null only when the capacity is 0.
  CacheNode* GetFreeNode();
  // Takes a node out of the table (if it is in it) and returns it to the pool.
  void ReleaseNode(CacheNode* node);
  // Inserts a node read from the cache file at the tail of the order list.
  void InsertLoadedNode(CacheNode* node);
  // Brackets a run of InsertLoadedNode calls that fills an empty table (the
  // cache file at start-up). In between, the chains are sorted, rid of
  // repeated keys and linked once at EndLoad, instead of walking a chain for
  // every node; the result is the same. Only
  // GetFreeNode (from the free pool), ReleaseNode of nodes outside the table
  // and InsertLoadedNode may be called in between. On a table that is not
  // empty, BeginLoad does nothing and InsertLoadedNode works node by node.
  // `expected` is the number of nodes the caller means to load.
  void BeginLoad(size_t expected = 0);
  void EndLoad();
  // Returns every entry of the table to the free pool.
  void Clear();
  // Returns to the pool every entry with an empty key or an expiry before now;
  // `keep` (may be empty) sees every entry that stays, in order-list order.
  void PurgeExpired(const std::function<void(const CacheNode&)>& keep = {});

  uint64_t GetCount() const noexcept { return count_; }
  // Bytes of the keys and values of the entries in the table.
  uint64_t GetBytes() const noexcept { return bytes_; }
  // The byte bound (kMaxBytes unless a test sets a smaller one).
  uint64_t MaxBytes() const noexcept { return max_bytes_; }
  void SetMaxBytes(uint64_t max_bytes) noexcept { max_bytes_ = max_bytes; }
  int32_t GetCapacity() const noexcept { return static_cast<int32_t>(nodes_.size()); }
  size_t FreeCount() const;

  // The order list from the head (latest expiry) to the tail.
  const CacheNode* OrderBegin() const noexcept { return order_head_.order_next; }
  const CacheNode* OrderEnd() const noexcept { return &order_head_; }

  // Replaces the wall clock (tests).
  void SetClock(Clock clock) { clock_ = std::move(clock); }
  int64_t Now() const { return clock_ ? clock_() : CacheCurrentTime(); }
  bool IsLive(const CacheNode& node) const;
  // The same for an expiry time, with `coarse` the coarse clock
  // (CoarseWallSeconds) read beforehand: only an entry that expires within
  // two seconds of it needs the precise clock. A replaced clock decides alone.
  bool IsLiveNow(uint64_t purge_time, int64_t coarse) const;

 private:
  const CCNamedLog* logger_;

  void PlaceInOrder(CacheNode* node);
  static uint64_t Weight(const CacheNode& node) noexcept {
    return node.key.size() + node.value.size();
  }
  // Evicts from the order list's tail until the bytes are within the bound.
  void TrimToMaxBytes();
  static void UnlinkOrder(CacheNode* node);
  void UnlinkChain(CacheNode* node);
  void PushFree(CacheNode* node);
  void AppendOrder(CacheNode* node);
  void LinkChainBefore(CacheNode* node, CacheNode* position);
  void LinkIndex(CacheNode* node);
  void UnlinkIndex(CacheNode* node);

  struct LoadIndex;

  CacheNode order_head_;
  CacheNode free_head_;
  std::vector<CacheNode> nodes_;
  std::vector<CacheNode> buckets_;
  std::vector<CacheNode*> index_;  // a power of two slots, at least the capacity
  uint64_t index_seed_;
  uint64_t count_ = 0;
  uint64_t bytes_ = 0;
  uint64_t max_bytes_ = kMaxBytes;
  Clock clock_;
  std::unique_ptr<LoadIndex> load_;
};

}  // namespace corvane::vantor
