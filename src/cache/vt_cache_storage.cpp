#include "cache/vt_cache_storage.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "cache/lookup_hash.h"
#include "platform/random_bits.h"
#include "platform/wall_clock.h"

namespace corvane::vantor {

namespace {

// Bytewise unsigned comparison over the shorter length; a proper prefix
// orders first.
int CompareKeys(const std::string& a, const std::string& b) {
  const size_t n = a.size() < b.size() ? a.size() : b.size();
  const int rc = n ? std::memcmp(a.data(), b.data(), n) : 0;
  if (rc != 0) return rc;
  return a.size() < b.size() ? -1 : (a.size() > b.size() ? 1 : 0);
}

// The eight key bytes at `offset`, most significant first and zero past the
// key's end. For keys that agree on their first `offset` bytes, different
// windows order as the keys do: a key that ends inside its window is padded
// with zeros, below any byte the other key may have there. Equal windows say
// nothing, and the keys themselves have to be compared.
uint64_t WindowAt(const std::string& key, size_t offset) {
  uint64_t window = 0;
  for (size_t i = 0; i < 8; ++i) {
    const size_t at = offset + i;
    const uint64_t byte = at < key.size() ? static_cast<unsigned char>(key[at]) : 0;
    window = (window << 8) | byte;
  }
  return window;
}

// Slots of the lookup index for `capacity` nodes: a power of two, at least 64.
size_t IndexSlots(int32_t capacity) {
  size_t slots = 64;
  while (slots < static_cast<size_t>(capacity > 0 ? capacity : 0)) slots *= 2;
  return slots;
}

// How many nodes ahead the loader asks for the node it will link.
constexpr std::ptrdiff_t kLinkPrefetch = 4;

void MakeEmptyRing(CacheNode& head, bool chain) {
  if (chain) {
    head.chain_next = head.chain_prev = &head;
  } else {
    head.order_next = head.order_prev = &head;
  }
}

}  // namespace

// Nodes read from the cache file, waiting to be linked into their chains.
// Keys of a cache file usually share a long prefix (the URL path), so each
// node carries the eight key bytes after the prefix that all keys loaded so
// far share, taken while its key was just read: sorting a chain then seldom
// has to reach the key text again.
struct vtCacheStorage::LoadIndex {
  struct Pending {
    uint64_t window;
    CacheNode* node;
    uint32_t bucket;
  };
  std::vector<Pending> pending;
  std::string prefix;        // shared by every key loaded so far
  uint64_t prefix_seed = 0;  // the key hash over the prefix
  bool have_prefix = false;
  size_t stale = 0;  // pending[0, stale) have windows after a longer prefix
};

void CacheNode::ClearData() {
  key.clear();
  value.clear();
  PurgeTime = 0;
}

int64_t CacheCurrentTime() { return WallSeconds(); }

vtCacheStorage::vtCacheStorage(int32_t capacity, const CCNamedLog* log)
    : logger_(log),
      nodes_(capacity > 0 ? static_cast<size_t>(capacity) : 0),
      buckets_(kBucketCount),
      index_(IndexSlots(capacity), nullptr),
      // Unknown to others, so that no chosen set of keys crowds one slot.
      index_seed_(OsRandom64()) {
  MakeEmptyRing(order_head_, false);
  MakeEmptyRing(free_head_, false);
  for (auto& head : buckets_) MakeEmptyRing(head, true);
  for (auto& node : nodes_) PushFree(&node);
}

vtCacheStorage::~vtCacheStorage() { load_.reset(); }

namespace {

// What each step of the key hash adds for a byte: the byte as a signed
// value plus 0x9E3779B9. Taken from a table as one term, it keeps the step's
// chain of dependent instructions short (a compiler splits b + 0x9E3779B9
// into two additions on the chain).
struct ByteTerms {
  uint64_t term[256];
  constexpr ByteTerms() : term{} {
    for (int c = 0; c < 256; ++c) {
      term[c] =
          static_cast<uint64_t>(static_cast<int64_t>(static_cast<signed char>(c))) + 0x9E3779B9ull;
    }
  }
};
constexpr ByteTerms kByteTerms;

// The key hash over `size` bytes, continued from `seed`: each byte b makes
// seed ^= b + 0x9E3779B9 + (seed << 6) + (seed >> 2).
uint64_t HashBytes(uint64_t seed, const char* data, size_t size) {
  for (size_t i = 0; i < size; ++i) {
    const uint64_t term = kByteTerms.term[static_cast<unsigned char>(data[i])];
    seed ^= term + (seed << 6) + (seed >> 2);
  }
  return seed;
}

}  // namespace

size_t vtCacheStorage::BucketOf(const std::string& key) {
  return static_cast<size_t>(HashBytes(0, key.data(), key.size()) % kBucketCount);
}

uint64_t vtCacheStorage::IndexHashOf(std::string_view key) const noexcept {
  return LookupHash(index_seed_, key);
}

const CacheNode* vtCacheStorage::Lookup(std::string_view key, uint64_t index_hash) const noexcept {
  for (const CacheNode* node = index_[index_hash & (index_.size() - 1)]; node;
       node = node->index_next) {
    if (node->index_hash == index_hash && node->key == key) return node;
  }
  return nullptr;
}

bool vtCacheStorage::IsLive(const CacheNode& node) const {
  return static_cast<uint64_t>(Now()) < node.PurgeTime;
}

bool vtCacheStorage::IsLiveNow(uint64_t purge_time, int64_t coarse) const {
  if (clock_) return static_cast<uint64_t>(clock_()) < purge_time;
  // The precise clock is at or after the coarse one and less than a second
  // ahead of it.
  const uint64_t at_least = static_cast<uint64_t>(coarse);
  if (purge_time <= at_least) return false;
  if (purge_time > at_least + 1) return true;
  return static_cast<uint64_t>(CacheCurrentTime()) < purge_time;
}

bool vtCacheStorage::find(const std::string& key, CacheNode** position) {
  return find(key, BucketOf(key), position);
}

bool vtCacheStorage::find(const std::string& key, size_t bucket, CacheNode** position) {
  CacheNode* head = &buckets_[bucket];
  for (CacheNode* node = head->chain_next; node != head; node = node->chain_next) {
    const int order = CompareKeys(node->key, key);
    if (order < 0) continue;
    if (order > 0) {
      VT_LOG(logger_, VT_DEBUG, "Cache key is not found. Key = {0}", key);
      if (position) *position = node;
      return false;
    }
    if (IsLive(*node)) {
      if (position) *position = node;
      return true;
    }
    VT_LOG(logger_, VT_DEBUG, "Cache key found but purge time is timeout. Key = {0}", key);
    if (position) *position = node->chain_next;
    ReleaseNode(node);
    node->ClearData();
    return false;
  }
  if (position) *position = head;
  return false;
}

void vtCacheStorage::Add(CacheNode* node, size_t bucket) {
  if (!node) return;
  CacheNode* position = nullptr;
  if (find(node->key, bucket, &position)) {
    VT_LOG(logger_, VT_DEBUG, "Cache is existing, update cache. Key = {0}, purge time = {1}",
           node->key, node->PurgeTime);
    bytes_ += node->value.size();
    bytes_ -= position->value.size();
    position->value.swap(node->value);
    position->PurgeTime = node->PurgeTime;
    PlaceInOrder(position);
    ReleaseNode(node);
    node->ClearData();
    TrimToMaxBytes();
    return;
  }
  VT_LOG(logger_, VT_DEBUG, "Insert a new cache. Key = {0}, purge time = {1}", node->key,
         node->PurgeTime);
  LinkChainBefore(node, position);
  PlaceInOrder(node);
  ++count_;
  bytes_ += Weight(*node);
  TrimToMaxBytes();
}

void vtCacheStorage::TrimToMaxBytes() {
  while (bytes_ > max_bytes_ && order_head_.order_prev != &order_head_) {
    CacheNode* node = order_head_.order_prev;
    VT_LOG(logger_, VT_DEBUG,
           "Cache holds {0} bytes, more than {1}: remove oldest cache. Key = {2}", bytes_,
           max_bytes_, node->key);
    ReleaseNode(node);
    node->ClearData();
  }
}

CacheNode* vtCacheStorage::GetFreeNode() {
  CacheNode* node = nullptr;
  if (free_head_.order_next != &free_head_) {
    node = free_head_.order_next;
  } else if (order_head_.order_prev != &order_head_) {
    node = order_head_.order_prev;
    VT_LOG(logger_, VT_DEBUG, "Cache is full, remove oldest cache. Key = {0}", node->key);
    UnlinkChain(node);
    --count_;
    bytes_ -= Weight(*node);
  } else {
    return nullptr;  // capacity 0: nothing to give
  }
  UnlinkOrder(node);
  return node;
}

void vtCacheStorage::ReleaseNode(CacheNode* node) {
  if (!node) return;
  UnlinkOrder(node);
  if (node->chain_next) {
    UnlinkChain(node);
    --count_;
    bytes_ -= Weight(*node);
  }
  PushFree(node);
}

void vtCacheStorage::InsertLoadedNode(CacheNode* node) {
  if (!node) return;
  if (load_) {
    LoadIndex& index = *load_;
    const std::string& key = node->key;
    if (!index.have_prefix) {
      index.prefix = key;
      index.prefix_seed = HashBytes(0, key.data(), key.size());
      index.have_prefix = true;
    } else {
      const size_t limit = std::min(index.prefix.size(), key.size());
      size_t n = 0;
      while (n < limit && key[n] == index.prefix[n]) ++n;
      if (n < index.prefix.size()) {
        index.prefix.resize(n);
        index.prefix_seed = HashBytes(0, key.data(), n);
        index.stale = index.pending.size();
      }
    }
    // The hash over the shared prefix is the same for every key.
    const size_t shared = index.prefix.size();
    const uint64_t seed = HashBytes(index.prefix_seed, key.data() + shared, key.size() - shared);
    index.pending.push_back(
        {WindowAt(key, shared), node, static_cast<uint32_t>(seed % kBucketCount)});
    AppendOrder(node);
    ++count_;
    bytes_ += Weight(*node);
    return;
  }
  CacheNode* position = nullptr;
  if (find(node->key, &position)) {
    node->ClearData();
    PushFree(node);
    return;
  }
  LinkChainBefore(node, position);
  AppendOrder(node);
  ++count_;
  bytes_ += Weight(*node);
}

void vtCacheStorage::BeginLoad(size_t expected) {
  if (count_ != 0 || load_) return;
  load_ = std::make_unique<LoadIndex>();
  load_->pending.reserve(std::min<size_t>(expected, nodes_.size()));
}

void vtCacheStorage::EndLoad() {
  if (!load_) return;
  const std::unique_ptr<LoadIndex> index = std::move(load_);
  std::vector<LoadIndex::Pending>& pending = index->pending;
  const size_t prefix = index->prefix.size();
  for (size_t i = 0; i < index->stale; ++i) {
    pending[i].window = WindowAt(pending[i].node->key, prefix);
  }
  // Group by bucket, keeping file order inside each bucket.
  std::vector<size_t> begin(kBucketCount + 1, 0);
  for (const auto& entry : pending) ++begin[entry.bucket + 1];
  for (size_t b = 0; b < kBucketCount; ++b) begin[b + 1] += begin[b];
  std::vector<LoadIndex::Pending> grouped(pending.size());
  {
    std::vector<size_t> next(begin.begin(), begin.end() - 1);
    for (const auto& entry : pending) grouped[next[entry.bucket]++] = entry;
  }
  const auto less = [](const LoadIndex::Pending& x, const LoadIndex::Pending& y) {
    if (x.window != y.window) return x.window < y.window;
    return CompareKeys(x.node->key, y.node->key) < 0;
  };
  for (size_t bucket = 0; bucket < kBucketCount; ++bucket) {
    const auto first = grouped.begin() + static_cast<std::ptrdiff_t>(begin[bucket]);
    const auto last = grouped.begin() + static_cast<std::ptrdiff_t>(begin[bucket + 1]);
    if (first == last) continue;
    // Equal keys end up side by side in file order. As when loading node by
    // node, a later copy of a key is dropped while the one held is live, and
    // replaces it once that one has expired.
    std::stable_sort(first, last, less);
    CacheNode* head = &buckets_[bucket];
    const LoadIndex::Pending* held = nullptr;
    for (auto it = first; it != last; ++it) {
      // The nodes of a chain lie all over the pool: ask for them early.
      if (last - it > kLinkPrefetch) __builtin_prefetch(it[kLinkPrefetch].node, 1);
      CacheNode* node = it->node;
      if (held && held->window == it->window && CompareKeys(held->node->key, node->key) == 0) {
        CacheNode* drop = node;
        if (!IsLive(*held->node)) {
          VT_LOG(logger_, VT_DEBUG, "Cache key found but purge time is timeout. Key = {0}",
                 held->node->key);
          drop = held->node;
          UnlinkChain(drop);
          held = &*it;
          LinkChainBefore(node, head);
        }
        UnlinkOrder(drop);
        --count_;
        bytes_ -= Weight(*drop);
        drop->ClearData();
        PushFree(drop);
        continue;
      }
      LinkChainBefore(node, head);
      held = &*it;
    }
  }
}

void vtCacheStorage::Clear() {
  if (order_head_.order_next == &order_head_) return;
  for (CacheNode* node = order_head_.order_next; node != &order_head_; node = node->order_next) {
    UnlinkChain(node);
    node->ClearData();
  }
  // Splice the whole order list onto the front of the free pool.
  CacheNode* first = order_head_.order_next;
  CacheNode* last = order_head_.order_prev;
  last->order_next = free_head_.order_next;
  free_head_.order_next->order_prev = last;
  free_head_.order_next = first;
  first->order_prev = &free_head_;
  MakeEmptyRing(order_head_, false);
  count_ = 0;
  bytes_ = 0;
}

void vtCacheStorage::PurgeExpired(const std::function<void(const CacheNode&)>& keep) {
  const uint64_t now = static_cast<uint64_t>(Now());
  CacheNode* node = order_head_.order_next;
  while (node != &order_head_) {
    CacheNode* next = node->order_next;
    if (node->key.empty() || node->PurgeTime < now) {
      ReleaseNode(node);
      node->ClearData();
    } else if (keep) {
      keep(*node);
    }
    node = next;
  }
}

size_t vtCacheStorage::FreeCount() const {
  size_t n = 0;
  for (const CacheNode* node = free_head_.order_next; node != &free_head_;
       node = node->order_next) {
    ++n;
  }
  return n;
}

void vtCacheStorage::PlaceInOrder(CacheNode* node) {
  UnlinkOrder(node);
  CacheNode* at = order_head_.order_next;
  while (at != &order_head_ && at->PurgeTime > node->PurgeTime) at = at->order_next;
  node->order_next = at;
  node->order_prev = at->order_prev;
  at->order_prev->order_next = node;
  at->order_prev = node;
}

void vtCacheStorage::UnlinkOrder(CacheNode* node) {
  if (!node->order_next) return;
  node->order_prev->order_next = node->order_next;
  node->order_next->order_prev = node->order_prev;
  node->order_next = node->order_prev = nullptr;
}

void vtCacheStorage::UnlinkChain(CacheNode* node) {
  if (!node->chain_next) return;
  UnlinkIndex(node);
  node->chain_prev->chain_next = node->chain_next;
  node->chain_next->chain_prev = node->chain_prev;
  node->chain_next = node->chain_prev = nullptr;
}

void vtCacheStorage::AppendOrder(CacheNode* node) {
  node->order_next = &order_head_;
  node->order_prev = order_head_.order_prev;
  order_head_.order_prev->order_next = node;
  order_head_.order_prev = node;
}

void vtCacheStorage::LinkChainBefore(CacheNode* node, CacheNode* position) {
  node->chain_next = position;
  node->chain_prev = position->chain_prev;
  position->chain_prev->chain_next = node;
  position->chain_prev = node;
  LinkIndex(node);
}

void vtCacheStorage::LinkIndex(CacheNode* node) {
  node->index_hash = IndexHashOf(node->key);
  CacheNode*& slot = index_[node->index_hash & (index_.size() - 1)];
  node->index_next = slot;
  slot = node;
}

void vtCacheStorage::UnlinkIndex(CacheNode* node) {
  // A node in a chain is in the index.
  CacheNode** at = &index_[node->index_hash & (index_.size() - 1)];
  while (*at != node) at = &(*at)->index_next;
  *at = node->index_next;
  node->index_next = nullptr;
}

void vtCacheStorage::PushFree(CacheNode* node) {
  node->order_next = free_head_.order_next;
  node->order_prev = &free_head_;
  free_head_.order_next->order_prev = node;
  free_head_.order_next = node;
}

}  // namespace corvane::vantor
