#include "cache/vt_cache.h"

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include "fs/native_path.h"
#include "perf/shm_perf_object.h"
#include "platform/file_ops.h"
#include "storage/krd_storage.h"
#include "storage/storage_checksum_helper.h"

namespace corvane::vantor {

namespace {

// Statistics shared by every cache of the process (one per engine type).
// Each cache updates them under its own lock, so they are atomic.
struct ProcessCacheStatistics {
  std::atomic<uint64_t> insertions{0};
  std::atomic<uint32_t> queries_since_report{0};
  std::atomic<uint64_t> hits{0};
  std::atomic<uint64_t> misses{0};
};

ProcessCacheStatistics& Statistics() {
  static ProcessCacheStatistics statistics;
  return statistics;
}

// Joins a folder and a file name with one separator between them.
std::wstring AppendPath(const std::wstring& folder, const std::wstring& name) {
  std::wstring path = folder;
  size_t skip = 0;
  while (skip < name.size() && name[skip] == L'/') ++skip;
  if (!path.empty() && path.back() != L'/') path.push_back(L'/');
  path.append(name, skip, std::wstring::npos);
  return path;
}

}  // namespace

vtCache::vtCache(int32_t capacity, std::shared_ptr<CCNamedLog> log,
                 std::shared_ptr<CShmPerfObjectEx> counters,
                 FreeingGlobalObjectsProbe freeing_probe)
    : CommonLogger(log, "cache"),
      storage_(capacity, log),
      counters_(std::move(counters)),
      factory_(std::make_unique<CStorageChecksumHelperFactoryImpl>()),
      freeing_probe_(std::move(freeing_probe)) {}

vtCache::~vtCache() {
  const double rate = TotalQuery == 0 ? 0.0 : static_cast<double>(HitQuery) / TotalQuery * 100.0;
  char rate_text[64];
  std::snprintf(rate_text, sizeof rate_text, "%G", rate);
  VT_LOG(logger_, VT_DEBUG, "TotalQuery: {0}, HitQuery: {1}, HitRate: {2}%", TotalQuery,
         HitQuery, std::string(rate_text));
  try {
    WriteCache();
  } catch (const std::exception& e) {
    VT_LOG(logger_, VT_ERROR, "Exception {0}", e.what());
  }
}

void vtCache::SetFreeingGlobalObjectsProbe(FreeingGlobalObjectsProbe probe) {
  freeing_probe_ = std::move(probe);
}

void vtCache::PublishEntries() {
  if (counters_) counters_->SetCacheEntries(storage_.GetCount());
}

KRDStatus vtCache::Init(const std::wstring& file_name, const std::wstring* folder) {
  TotalQuery = 0;
  HitQuery = 0;
  path_.clear();
  VT_LOG(logger_, VT_DEBUG, "vtCache init.");
  KRDStatus result = KRD_OK;
  bool folder_failed = false;
  if (folder && !folder->empty()) {
    std::error_code ec;
    const auto native_folder = FileSystem::NativePath(*folder);
    if (!std::filesystem::exists(native_folder, ec)) {
      // 0755 whatever the umask: no other user may replace the cache file.
      if (MakeFolder(native_folder.native(), 0755) != 0) {
        VT_LOG(logger_, VT_ERROR, "Create cache folder({0}) failed.", *folder);
        result = KRD_OPEN_FAIL;
        folder_failed = true;
      }
    }
    path_ = AppendPath(*folder, file_name);
  } else {
    path_ = file_name;
  }
  if (!folder_failed) {
    std::error_code ec;
    const auto native_path = FileSystem::NativePath(path_);
    if (std::filesystem::exists(native_path, ec)) {
      const KRDStatus rc = ReadCache();
      VT_LOG(logger_, VT_DEBUG, "Read cache from {0}, rc {1}", path_, StorageStatusText(rc));
      if (rc != KRD_OK) {
        VT_LOG(logger_, VT_ERROR, "Read cache failed. Discard all cache info.");
        VT_LOG(logger_, VT_DEBUG, "Remove {0}", path_);
        if (!std::filesystem::is_directory(native_path, ec)) {
          std::filesystem::remove(native_path, ec);
        }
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

bool vtCache::Query(const std::string& key, QueryResponse* out) {
  CriticalSectionGuard guard(storage_.Lock());
  ProcessCacheStatistics& stats = Statistics();
  stats.queries_since_report.fetch_add(1, std::memory_order_relaxed);
  ++TotalQuery;
  CacheNode* node = nullptr;
  const bool hit = storage_.find(key, &node);
  if (hit) {
    if (out) {
      out->body = node->value;
      out->result.curl_code = 0;
      out->result.status_code = 200;
      out->result.error_text.clear();
    }
    ++HitQuery;
    stats.hits.fetch_add(1, std::memory_order_relaxed);
  } else {
    stats.misses.fetch_add(1, std::memory_order_relaxed);
  }
  if (stats.queries_since_report.load(std::memory_order_relaxed) >= 5 &&
      stats.queries_since_report.exchange(0, std::memory_order_relaxed) >= 5) {
    VT_LOG(logger_, VT_DEBUG, "Hit: {0}, NonHit: {1}", stats.hits.load(), stats.misses.load());
  }
  if (hit && counters_) {
    counters_->SetCacheEntries(storage_.GetCount());
    counters_->CountCacheHit();
  }
  return hit;
}

void vtCache::Insert(const std::string& key, const uint8_t* data, uint32_t size,
                     uint64_t purge_time) {
  if (key.empty()) return;
  uint64_t count;
  {
    CriticalSectionGuard guard(storage_.Lock());
    CacheNode* node = storage_.GetFreeNode();
    if (!node) return;  // a cache of capacity 0 stores nothing
    try {
      node->key = key;
      if (data && size) {
        node->value.assign(data, data + size);
      } else {
        node->value.clear();
      }
    } catch (const std::exception& e) {
      VT_LOG(logger_, VT_ERROR, "Exception {0}", e.what());
      storage_.ReleaseNode(node);
      node->ClearData();
      return;
    }
    node->PurgeTime = purge_time;
    storage_.Add(node);
    count = storage_.GetCount();
    VT_LOG(logger_, VT_DEBUG, "Cached Item: {0}", count);
    const uint64_t insertions =
        Statistics().insertions.fetch_add(1, std::memory_order_relaxed) + 1;
    if (insertions % 5 == 0) VT_LOG(logger_, VT_DEBUG, "Cache count : {0}", count);
  }
  if (counters_) counters_->SetCacheEntries(count);
}

}  // namespace corvane::vantor
