#include "cache/vt_cache.h"

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include "fs/native_path.h"
#include "perf/shm_perf_object.h"
#include "platform/file_ops.h"
#include "platform/path_text.h"
#include "platform/thread_slot.h"
#include "platform/trusted_folder.h"
#include "platform/wall_clock.h"
#include "storage/krd_storage.h"
#include "storage/storage_checksum_helper.h"

namespace corvane::vantor {

namespace {

// Statistics shared by every cache of the process (one per engine type),
// counted per thread slot (see SpreadRwLock::ThreadSlot) so that lookups on
// different threads write different lines; the totals are sums.
struct alignas(64) ProcessQueryCounts {
  // Lookups counted on this slot since its last report; Query sets it back to 0 once it reaches 5.
  std::atomic<uint32_t> queries_since_report{0};
  std::atomic<uint64_t> hits{0};
  std::atomic<uint64_t> misses{0};
};

struct ProcessCacheStatistics {
  std::atomic<uint64_t> insertions{0};
  ProcessQueryCounts per_slot[SpreadRwLock::kSlots];

  // The slots are read one by one without a lock, so the sum is approximate while lookups are
  // running.
  uint64_t Hits() const noexcept {
    uint64_t n = 0;
    for (const auto& s : per_slot) n += s.hits.load(std::memory_order_relaxed);
    return n;
  }
  uint64_t Misses() const noexcept {
    uint64_t n = 0;
    for (const auto& s : per_slot) n += s.misses.load(std::memory_order_relaxed);
    return n;
  }
};

// Process-wide by design: the report sums the lookups of every cache.
ProcessCacheStatistics& Statistics() {
  // Built on first use; C++ makes concurrent first calls wait for the one construction.
  static ProcessCacheStatistics statistics;
  return statistics;
}

// Counts a lookup on the calling thread's slot; true at every fifth.
bool ReportDue(std::atomic<uint32_t>& since_report, bool owned) noexcept {
  if (kOwnerStoresPlainly && owned) {
    const uint32_t n = since_report.load(std::memory_order_relaxed) + 1;
    since_report.store(n >= 5 ? 0 : n, std::memory_order_relaxed);
    return n >= 5;
  }
  return since_report.fetch_add(1, std::memory_order_relaxed) + 1 >= 5 &&
         since_report.exchange(0, std::memory_order_relaxed) >= 5;
}

// Joins a folder and a file name with one separator between them, the
// platform's own, whether or not the folder ends in one ("C:/data/" and
// "C:/data" both give "C:/data\name" on Windows).
std::wstring AppendPath(const std::wstring& folder, const std::wstring& name) {
  std::wstring path = folder;
  size_t skip = 0;
  while (skip < name.size() && IsPathSeparator(name[skip])) ++skip;
  while (path.size() > 1 && IsPathSeparator(path.back())) path.pop_back();
  if (!path.empty() && !IsPathSeparator(path.back())) path.push_back(wchar_t(kPathSeparator));
  path.append(name, skip, std::wstring::npos);
  return path;
}

}  // namespace

vtCache::vtCache(int32_t capacity, std::shared_ptr<CCNamedLog> log,
                 std::shared_ptr<CShmPerfObjectEx> counters,
                 FreeingGlobalObjectsProbe freeing_probe)
    : CommonLogger(std::move(log)),
      storage_(capacity, logger_.get()),
      counters_(std::move(counters)),
      factory_(std::make_unique<CStorageChecksumHelperFactoryImpl>()),
      freeing_probe_(std::move(freeing_probe)) {}

vtCache::~vtCache() {
  const uint32_t TotalQuery = GetTotalQuery();
  const uint32_t HitQuery = GetHitQuery();
  // Without lookups the division would be 0 by 0. With 3 hits in 4 lookups the rate is 75.
  const double rate = TotalQuery == 0 ? 0.0 : static_cast<double>(HitQuery) / TotalQuery * 100.0;
  char rate_text[64];
  std::snprintf(rate_text, sizeof rate_text, "%G", rate);
  VT_LOG(logger_, VT_DEBUG, "TotalQuery: {0}, HitQuery: {1}, HitRate: {2}%", TotalQuery, HitQuery,
         std::string(rate_text));
  // An exception leaving a destructor would terminate the process, so a failed write is only
  // logged.
  try {
    SpreadExclusiveGuard exclusive(lookup_lock_);
    WriteCache();
  } catch (const std::exception& e) {
    VT_LOG(logger_, VT_ERROR, "Exception {0}", e.what());
  }
}

uint32_t vtCache::GetTotalQuery() const noexcept {
  uint32_t n = 0;
  for (const auto& c : counts_) n += c.total.load(std::memory_order_relaxed);
  return n;
}

uint32_t vtCache::GetHitQuery() const noexcept {
  uint32_t n = 0;
  for (const auto& c : counts_) n += c.hits.load(std::memory_order_relaxed);
  return n;
}

void vtCache::ResetStatistics() noexcept {
  // Clears this object's counters only; the process-wide statistics go on counting.
  for (auto& c : counts_) {
    c.total.store(0, std::memory_order_relaxed);
    c.hits.store(0, std::memory_order_relaxed);
  }
}

void vtCache::PublishEntries() {
  if (counters_) counters_->SetCacheEntries(storage_.GetCount());
}

bool vtCache::FolderIsUsable(const std::wstring& folder) const {
  std::error_code error;
  const FolderTrust trust = CheckFolderTrust(FileSystem::NativePath(folder), &error);
  if (trust == FolderTrust::kTrusted) return true;
  VT_LOG(logger_, VT_WARN,
         "Cache folder {0} is {1} ({2}), not used: the cache is kept in memory only.", folder,
         std::string(FolderTrustText(trust)), error.message());
  return false;
}

KRDStatus vtCache::Init(const std::wstring& file_name, const std::wstring* folder) {
  SpreadExclusiveGuard exclusive(lookup_lock_);
  ResetStatistics();
  path_.clear();
  VT_LOG(logger_, VT_DEBUG, "vtCache init.");
  KRDStatus result = KRD_OK;
  bool folder_failed = false;
  if (folder && !folder->empty()) {
    const auto native_folder = FileSystem::NativePath(*folder);
    std::error_code error;
    FolderTrust trust = CheckFolderTrust(native_folder, &error);
    if (trust == FolderTrust::kMissing) {
      // Readable by others, writable by its owner alone (0755 whatever the
      // umask): no other user may replace the cache file.
      const std::error_code made =
          MakeFolder(WideToUtf8(*folder), CreationAccess::kReadableByOthers);
      if (!made) {
        trust = FolderTrust::kTrusted;
      } else if (made != std::errc::file_exists) {
        VT_LOG(logger_, VT_ERROR, "Create cache folder({0}) failed.", *folder);
        result = KRD_OPEN_FAIL;
        folder_failed = true;
      }
    }
    // A folder found there (also one that appeared meanwhile) is used only
    // when it is a real folder that nobody else may write into.
    if (!folder_failed && trust != FolderTrust::kTrusted && !FolderIsUsable(*folder)) {
      VT_LOG(logger_, VT_DEBUG, "vtCache init. count:{0}", storage_.GetCount());
      PublishEntries();
      return KRD_OPEN_FAIL;
    }
    path_ = AppendPath(*folder, file_name);
  } else {
    path_ = file_name;
  }
  if (!folder_failed) {
    std::error_code ec;
    const auto native_path = FileSystem::NativePath(path_);
    // The name itself: a link there (dangling or not) counts as present.
    const auto type = std::filesystem::symlink_status(native_path, ec).type();
    if (type != std::filesystem::file_type::not_found && type != std::filesystem::file_type::none) {
      const KRDStatus rc = ReadCache();
      VT_LOG(logger_, VT_DEBUG, "Read cache from {0}, rc {1}", path_, StorageStatusText(rc));
      if (rc != KRD_OK) {
        VT_LOG(logger_, VT_ERROR, "Read cache failed. Discard all cache info.");
        VT_LOG(logger_, VT_DEBUG, "Remove {0}", path_);
        if (type != std::filesystem::file_type::directory) std::filesystem::remove(native_path, ec);
        storage_.Clear();
      }
    } else {
      VT_LOG(logger_, VT_WARN, "{0} does not exist", path_);
      result = KRD_OPEN_FAIL;
    }
  }
  VT_LOG(logger_, VT_DEBUG, "vtCache init. count:{0}", storage_.GetCount());
  PublishEntries();
  return result;
}

void vtCache::LogMiss(const std::string& key) const {
  if (!log_detail::Enabled(logger_, VT_DEBUG)) return;
  // The chain walk of vtCacheStorage::find for a key that is not there: it
  // stops at the first greater key, if any.
  const CacheNode* head = &storage_.ChainHead(vtCacheStorage::BucketOf(key));
  for (const CacheNode* node = head->chain_next; node != head; node = node->chain_next) {
    if (node->key.compare(key) > 0) {
      VT_LOG(logger_, VT_DEBUG, "Cache key is not found. Key = {0}", key);
      return;
    }
  }
}

bool vtCache::Query(const std::string& key, QueryResponse* out) {
  // Everything that needs no entry is done before the lock.
  const uint64_t index_hash = IndexHashOf(key);
  const int64_t coarse_now = CoarseWallSeconds();
  bool hit = false;
  bool expired = false;
  uint64_t count = 0;
  size_t slot;
  {
    SpreadSharedGuard shared(lookup_lock_);
    slot = shared.Slot();
    if (const CacheNode* node = storage_.Lookup(key, index_hash)) {
      if (storage_.IsLiveNow(node->PurgeTime, coarse_now)) {
        if (out) out->body = node->value;
        hit = true;
      } else {
        expired = true;  // removed below, under the exclusive lock
      }
    } else {
      LogMiss(key);
    }
    count = storage_.GetCount();
  }
  if (expired) {
    // The entry has expired: release it as a lookup under the exclusive lock
    // does, then answer from what is there now.
    SpreadExclusiveGuard exclusive(lookup_lock_);
    CacheNode* node = nullptr;
    hit = storage_.find(key, &node);
    if (hit && out) out->body = node->value;
    count = storage_.GetCount();
  }
  if (hit && out) {
    out->result.curl_code = 0;
    out->result.status_code = 200;
    out->result.error_text.clear();
  }
  const bool owned = ThreadOwnsSlot();
  AddToSlotCounter(counts_[slot].total, 1u, owned);
  if (hit) AddToSlotCounter(counts_[slot].hits, 1u, owned);

  ProcessQueryCounts& stats = Statistics().per_slot[slot];
  AddToSlotCounter(hit ? stats.hits : stats.misses, uint64_t{1}, owned);
  if (ReportDue(stats.queries_since_report, owned)) {
    VT_LOG(logger_, VT_DEBUG, "Hit: {0}, NonHit: {1}", Statistics().Hits(), Statistics().Misses());
  }
  if (hit && counters_) {
    counters_->SetCacheEntries(count);
    counters_->CountCacheHit();
  }
  return hit;
}

void vtCache::Insert(const std::string& key, const uint8_t* data, uint32_t size,
                     uint64_t purge_time) {
  if (key.empty()) return;
  // Hash and copies before the lock.
  const size_t bucket = vtCacheStorage::BucketOf(key);
  std::string node_key;
  std::vector<uint8_t> value;
  try {
    node_key = key;
    if (data && size) value.assign(data, data + size);
  } catch (const std::exception& e) {
    VT_LOG(logger_, VT_ERROR, "Exception {0}", e.what());
    return;
  }
  uint64_t count;
  {
    SpreadExclusiveGuard exclusive(lookup_lock_);
    CacheNode* node = storage_.GetFreeNode();
    if (!node) return;  // a cache of capacity 0 stores nothing
    node->key.swap(node_key);
    node->value.swap(value);
    node->PurgeTime = purge_time;
    storage_.Add(node, bucket);
    count = storage_.GetCount();
    VT_LOG(logger_, VT_DEBUG, "Cached Item: {0}", count);
    const uint64_t insertions = Statistics().insertions.fetch_add(1, std::memory_order_relaxed) + 1;
    if (insertions % 5 == 0) VT_LOG(logger_, VT_DEBUG, "Cache count : {0}", count);
  }
  if (counters_) counters_->SetCacheEntries(count);
}

}  // namespace corvane::vantor
