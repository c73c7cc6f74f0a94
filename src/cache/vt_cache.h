// The result cache of one service object: answers from memory, stores
// successful answers with their expiry time, counts hits, and keeps its
// entries across runs in a cache file (read by Init, written at destruction).
//
// Lookups share a reader lock whose readers write only a line of their own
// thread (SpreadRwLock) and find the entry through the storage's lookup
// index; the key's index hash and the clock are read before the lock, and
// the statistics are counted per thread slot and summed when read. Inserts,
// the removal of an expired entry a lookup met, and the file take it alone.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "cache/vt_cache_storage.h"
#include "common/krd_status.h"
#include "common/query_types.h"
#include "logging/log.h"
#include "platform/spread_rw_lock.h"

namespace corvane::vantor {

class CShmPerfObjectEx;
class KRDStorage;
class CStorageChecksumHelperFactoryImpl;

class vtCache : public CommonLogger {
 public:
  // Answers whether the process-wide object registry is tearing down; while it
  // is, the writer leaves the file's permissions alone.
  using FreeingGlobalObjectsProbe = std::function<bool()>;

  // `counters` may be null. `freeing_probe` may be empty (never tearing down).
  vtCache(int32_t capacity, std::shared_ptr<CCNamedLog> log,
          std::shared_ptr<CShmPerfObjectEx> counters, FreeingGlobalObjectsProbe freeing_probe = {});
  vtCache(const vtCache&) = delete;
  vtCache& operator=(const vtCache&) = delete;
  // Logs the hit statistics and writes the cache file (when there is one).
  ~vtCache();

  // Reads the cache file `file_name` in `folder` (null or empty: the current
  // directory), creating the folder when missing. A folder that is a link,
  // another user's, or writable by others is not used (WARN): the cache then
  // lives in memory only. A file that cannot be read is deleted and the cache
  // starts empty. Without a call to Init the cache
  // lives in memory only.
  KRDStatus Init(const std::wstring& file_name, const std::wstring* folder);

  // True on a hit; `out` (may be null) then holds a copy of the body with
  // curl_code 0, status_code 200 and an empty error text.
  bool Query(const std::string& key, QueryResponse* out);

  // Stores `size` bytes at `data` under `key` until `purge_time` (absolute,
  // seconds since 1970 UTC, as CacheCurrentTime()). An empty key is ignored.
  void Insert(const std::string& key, const uint8_t* data, uint32_t size, uint64_t purge_time);

  // The file's side, under the exclusive lock (Init and the destructor take
  // it; tests call these with no other thread on the cache).
  // Total size of all items as WriteCacheItem would write them.
  KRDStatus GetCacheLength(uint64_t* length) VT_REQUIRES(lookup_lock_);
  // Writes every entry of the order list from the head; stops at the first failure.
  KRDStatus WriteAllItems(KRDStorage* storage, uint64_t* bytes) VT_REQUIRES(lookup_lock_);
  // Writes the cache file (to a temporary file renamed over the old one).
  KRDStatus WriteCache() VT_REQUIRES(lookup_lock_);
  KRDStatus WriteCacheItem(const CacheNode* entry, KRDStorage* storage, uint64_t* bytes);
  // Fills the storage from the cache file.
  KRDStatus ReadCache() VT_REQUIRES(lookup_lock_);
  KRDStatus ReadCacheItem(KRDStorage* storage, CacheNode* node);

  uint64_t GetCount() const {
    SpreadSharedGuard shared(lookup_lock_);
    return storage_.GetCount();
  }
  uint32_t GetTotalQuery() const noexcept;
  uint32_t GetHitQuery() const noexcept;
  // Full path of the cache file; empty when there is none.
  const std::wstring& GetPath() const noexcept { return path_; }
  vtCacheStorage& Storage() noexcept { return storage_; }
  // Tests: a file smaller than the largest a cache file may be (at least 12
  // bytes; 2^31 - 1 otherwise).
  void SetMaxFileSize(uint64_t bytes);

 private:
  static bool IsWritable(const CacheNode& node);
  // Bytes the item of an entry takes in the file.
  static uint64_t ItemSize(const CacheNode& node);
  // Whether the item of `node` is written to the file after items of
  // `*length` bytes, which it then adds to.
  bool FitsInFile(const CacheNode& node, uint64_t* length) const;
  static const uint64_t kMaxFileItems;
  // Number and total size of the items the file would hold.
  void MeasureItems(uint64_t* count, uint64_t* length) const VT_REQUIRES(lookup_lock_);
  void PublishEntries() VT_REQUIRES(lookup_lock_);
  // True when `folder` may hold the cache file; WARN with the reason when not.
  bool FolderIsUsable(const std::wstring& folder) const;
  // Under the shared lock, after a lookup found nothing: the DEBUG line of
  // the chain walk, when DEBUG is logged.
  void LogMiss(const std::string& key) const VT_REQUIRES_SHARED(lookup_lock_);
  // The storage's index hash of `key`, taken before the lock: it reads only
  // the seed, fixed when the storage was made.
  uint64_t IndexHashOf(const std::string& key) const VT_NO_THREAD_SAFETY_ANALYSIS {
    return storage_.IndexHashOf(key);
  }
  void ResetStatistics() noexcept;

  struct alignas(64) QueryCounts {
    std::atomic<uint32_t> total{0};
    std::atomic<uint32_t> hits{0};
  };
  QueryCounts counts_[SpreadRwLock::kSlots];
  mutable SpreadRwLock lookup_lock_;
  std::wstring path_;
  // Changed under lookup_lock_'s exclusive side only (Insert, the removal of
  // an expired entry, Init's read and the destructor's write of the file),
  // read under either side: the storage has no lock of its own.
  vtCacheStorage storage_ VT_GUARDED_BY(lookup_lock_);
  std::shared_ptr<CShmPerfObjectEx> counters_;
  std::unique_ptr<CStorageChecksumHelperFactoryImpl> factory_;
  const FreeingGlobalObjectsProbe freeing_probe_;
  uint64_t max_file_items_ = kMaxFileItems;  // bytes of items a file may hold
};

}  // namespace corvane::vantor
