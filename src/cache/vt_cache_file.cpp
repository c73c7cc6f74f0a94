// The cache file: reading it into the storage at start and writing the
// storage out at shutdown, through a checksum helper that inverts every byte
// after the header. The helper reads the file in runs; writes are gathered in
// a buffer above it and reach it in runs.
#include <algorithm>
#include <cstring>
#include <filesystem>
#include <limits>
#include <new>
#include <system_error>
#include <typeinfo>

#include "cache/vt_cache.h"
#include "fs/native_path.h"
#include "fs/read_only_recovery.h"
#include "perf/shm_perf_object.h"
#include "platform/native_file_io.h"
#include "platform/path_text.h"
#include "platform/unique_file.h"
#include "storage/buffered_storage.h"
#include "storage/krd_native_file.h"
#include "storage/storage_checksum_helper.h"

namespace corvane::vantor {

namespace {

constexpr size_t kHeaderSize = 8;
// KeyLen, ValueLen and PurgeTime of an item.
constexpr uint64_t kItemFixedSize = 2 + 4 + 8;
// How many entries ahead the writer asks for an entry's key and value.
constexpr int kWritePrefetch = 8;
// Reads and writes of the file's body move in runs of this size.
constexpr size_t kFileRunSize = 256 * 1024;
constexpr uint64_t kMaxKeyLength = 0xFFFF;
// File positions are 32-bit: the writer never makes a larger file, and the
// reader discards one unread.
constexpr uint64_t kMaxFileSize = static_cast<uint64_t>(std::numeric_limits<int32_t>::max());
// The writer's temporary file is "<cache file>.<random token>.tmp".
const std::wstring kTempSuffix = L".tmp";
// A temporary file nobody holds locked and untouched this long was left by
// a writer that died mid-write.
constexpr int64_t kAbandonedTempAge = 60;

// Little-endian fields of N bytes.
template <size_t N>
void PutLE(uint8_t* out, uint64_t value) {
  for (size_t i = 0; i < N; ++i) out[i] = static_cast<uint8_t>(value >> (8 * i));
}

template <size_t N>
uint64_t GetLE(const uint8_t* in) {
  uint64_t value = 0;
  for (size_t i = 0; i < N; ++i) value |= static_cast<uint64_t>(in[i]) << (8 * i);
  return value;
}

// Bytes left between the storage's position and its end.
uint64_t Remaining(KRDStorage* storage) {
  int32_t position = 0;
  if (storage->Seek(0, KRD_SEEK_CURRENT, &position) != KRD_OK || position < 0) return 0;
  const uint64_t size = storage->GetSize();
  return size > static_cast<uint64_t>(position) ? size - static_cast<uint64_t>(position) : 0;
}

}  // namespace

const uint64_t vtCache::kMaxFileItems = kMaxFileSize - kHeaderSize - 4;

void vtCache::SetMaxFileSize(uint64_t bytes) {
  max_file_items_ = std::min(bytes, kMaxFileSize) - kHeaderSize - 4;
}

uint64_t vtCache::ItemSize(const CacheNode& node) {
  return kItemFixedSize + node.key.size() + node.value.size();
}

bool vtCache::IsWritable(const CacheNode& node) {
  // A key longer than its 16-bit length field would come back as a different
  // (shortened) key, so such entries stay in memory only.
  return !node.key.empty() && !node.value.empty() && node.key.size() <= kMaxKeyLength;
}

bool vtCache::FitsInFile(const CacheNode& node, uint64_t* length) const {
  if (!IsWritable(node)) return false;
  const uint64_t size = ItemSize(node);
  if (size > max_file_items_ - *length) return false;
  *length += size;
  return true;
}

void vtCache::MeasureItems(uint64_t* count, uint64_t* length) const {
  uint64_t items = 0;
  uint64_t bytes = 0;
  for (const CacheNode* node = storage_.OrderBegin(); node != storage_.OrderEnd();
       node = node->order_next) {
    if (FitsInFile(*node, &bytes)) ++items;
  }
  if (count) *count = items;
  if (length) *length = bytes;
}

KRDStatus vtCache::GetCacheLength(uint64_t* length) {
  if (!length) return KRD_INVALID_PARAMS;
  // What WriteAllItems would write, added up from the entries' sizes.
  MeasureItems(nullptr, length);
  return KRD_OK;
}

KRDStatus vtCache::WriteAllItems(KRDStorage* storage, uint64_t* bytes) {
  if (bytes) *bytes = 0;
  uint64_t total = 0;
  KRDStatus rc = KRD_OK;
  // The keys and values lie all over the heap: ask for them a few entries
  // before they are written.
  const CacheNode* ahead = storage_.OrderBegin();
  for (int i = 0; i < kWritePrefetch && ahead != storage_.OrderEnd(); ++i) {
    ahead = ahead->order_next;
  }
  uint64_t fitted = 0;
  for (const CacheNode* node = storage_.OrderBegin(); node != storage_.OrderEnd();
       node = node->order_next) {
    if (ahead != storage_.OrderEnd()) {
      __builtin_prefetch(ahead->key.data());
      __builtin_prefetch(ahead->value.data());
      ahead = ahead->order_next;
    }
    // The same entries as MeasureItems counts: those that fit, in order.
    if (!FitsInFile(*node, &fitted)) continue;
    uint64_t written = 0;
    rc = WriteCacheItem(node, storage, &written);
    total += written;
    if (rc != KRD_OK) break;
  }
  if (bytes) *bytes = total;
  return rc;
}

KRDStatus vtCache::WriteCacheItem(const CacheNode* entry, KRDStorage* storage, uint64_t* bytes) {
  if (bytes) *bytes = 0;
  if (!storage) return KRD_INVALID_PARAMS;
  if (!entry || !IsWritable(*entry)) return KRD_OK;
  // Into a buffered storage, an item that fits behind the pending writes is
  // laid out there directly.
  if (typeid(*storage) == typeid(BufferedStorage)) {
    const size_t key_size = entry->key.size();
    const size_t value_size = entry->value.size();
    const size_t item_size = static_cast<size_t>(ItemSize(*entry));
    if (uint8_t* out = static_cast<BufferedStorage*>(storage)->WriteInPlace(item_size)) {
      PutLE<2>(out, key_size);
      std::memcpy(out + 2, entry->key.data(), key_size);
      PutLE<4>(out + 2 + key_size, value_size);
      std::memcpy(out + 6 + key_size, entry->value.data(), value_size);
      PutLE<8>(out + 6 + key_size + value_size, entry->PurgeTime);
      if (bytes) *bytes = item_size;
      return KRD_OK;
    }
  }
  uint64_t total = 0;
  uint64_t written = 0;
  uint8_t key_length[2];
  PutLE<2>(key_length, entry->key.size());
  KRDStatus rc = storage->Write(key_length, sizeof key_length, &written);
  total += written;
  if (rc != KRD_OK) {
    VT_LOG(logger_, VT_ERROR, "Write KeyLen failed.");
  } else if (rc = storage->Write(entry->key.data(), entry->key.size(), &written), total += written,
             rc != KRD_OK) {
    VT_LOG(logger_, VT_ERROR, "Write Key failed.");
  } else {
    uint8_t value_length[4];
    PutLE<4>(value_length, entry->value.size());
    rc = storage->Write(value_length, sizeof value_length, &written);
    total += written;
    if (rc != KRD_OK) {
      VT_LOG(logger_, VT_WARN, "Write ValueLen failed.");
    } else if (rc = storage->Write(entry->value.data(), entry->value.size(), &written),
               total += written, rc != KRD_OK) {
      VT_LOG(logger_, VT_WARN, "Write Value failed.");
    } else {
      uint8_t purge_time[8];
      PutLE<8>(purge_time, entry->PurgeTime);
      rc = storage->Write(purge_time, sizeof purge_time, &written);
      total += written;
      if (rc != KRD_OK) VT_LOG(logger_, VT_WARN, "Write PurgeTime failed.");
    }
  }
  if (bytes) *bytes = total;
  return rc;
}

KRDStatus vtCache::ReadCacheItem(KRDStorage* storage, CacheNode* node) {
  if (!storage || !node) return KRD_INVALID_PARAMS;
  // A checksum helper that reads ahead lends its window: fields are taken
  // from it in place, and only what is not in it goes through Read.
  StorageChecksumHelper* helper = typeid(*storage) == typeid(StorageChecksumHelper)
                                      ? static_cast<StorageChecksumHelper*>(storage)
                                      : nullptr;
  const auto in_place = [helper](size_t size) -> const uint8_t* {
    return helper ? helper->ReadInPlace(size) : nullptr;
  };
  const auto read = [storage, &in_place](void* out, size_t size) -> KRDStatus {
    if (const uint8_t* bytes = in_place(size)) {
      std::memcpy(out, bytes, size);
      return KRD_OK;
    }
    return storage->Read(out, size, nullptr);
  };
  try {
    uint8_t key_length_bytes[2];
    KRDStatus rc = read(key_length_bytes, sizeof key_length_bytes);
    if (rc != KRD_OK) return rc;
    const uint64_t key_length = GetLE<2>(key_length_bytes);
    const uint64_t remaining = Remaining(storage);
    if (key_length > remaining) {
      VT_LOG(logger_, VT_WARN, "Cache item key length {0} runs past the end of the file.",
             key_length);
      return KRD_NO_MORE_DATA;
    }
    if (key_length == 0) {
      node->key.clear();
    } else if (const uint8_t* bytes = in_place(static_cast<size_t>(key_length))) {
      node->key.assign(reinterpret_cast<const char*>(bytes), static_cast<size_t>(key_length));
    } else {
      node->key.resize(static_cast<size_t>(key_length));
      rc = storage->Read(node->key.data(), key_length, nullptr);
      if (rc != KRD_OK) return rc;
    }
    uint8_t value_length_bytes[4];
    rc = read(value_length_bytes, sizeof value_length_bytes);
    if (rc != KRD_OK) {
      node->value.clear();
      return rc;
    }
    // Check a declared length against the file before allocating for it.
    const uint64_t value_length = GetLE<4>(value_length_bytes);
    const uint64_t used = key_length + sizeof value_length_bytes;
    if (value_length > (remaining > used ? remaining - used : 0)) {
      VT_LOG(logger_, VT_WARN, "Cache item value length {0} runs past the end of the file.",
             value_length);
      node->value.clear();
      return KRD_NO_MORE_DATA;
    }
    if (value_length == 0) {
      node->value.clear();
    } else if (const uint8_t* bytes = in_place(static_cast<size_t>(value_length))) {
      node->value.assign(bytes, bytes + value_length);
    } else {
      node->value.assign(static_cast<size_t>(value_length), 0);
      rc = storage->Read(node->value.data(), value_length, nullptr);
      if (rc != KRD_OK) return rc;
    }
    uint8_t purge_time[8];
    rc = read(purge_time, sizeof purge_time);
    if (rc != KRD_OK) return rc;
    node->PurgeTime = GetLE<8>(purge_time);
    return KRD_OK;
  } catch (const std::exception& e) {
    VT_LOG(logger_, VT_ERROR, "Exception {0}", e.what());
    return KRD_SYSTEM_ERROR;
  }
}

KRDStatus vtCache::ReadCache() {
  KRDRef<KRDNativeFile> file;
  KRDStatus rc = CreateNativeFile(path_, KRD_OPEN_READ | KRD_SHARE_READ, &file, logger_.get());
  if (rc != KRD_OK) {
    VT_LOG(logger_, VT_ERROR, "CreateInstance() err = {0}", StorageStatusText(rc));
    return rc;
  }
  if (file->GetSize() > kMaxFileSize) {
    VT_LOG(logger_, VT_WARN,
           "{0} is {1} bytes, more than a cache file can hold ({2}): discarded unread.", path_,
           file->GetSize(), kMaxFileSize);
    return KRD_OUT_OF_BOUNDARY;
  }
  // The writer leaves a 0600 file of this user: one that someone else owns
  // or may write carries answers nobody vouches for.
  if (!OsFileIsPrivate(file->GetHandle())) {
    VT_LOG(logger_, VT_WARN,
           "{0} belongs to another user or others may write it: discarded unread.", path_);
    return KRD_OPEN_FAIL;
  }
  KRDRef<StorageChecksumHelper> helper;
  factory_->CreateChecksumHelper(file.get(), 1, &helper, logger_.get());
  // The items are read a field at a time; the helper takes the file in runs.
  helper->SetReadAhead(kFileRunSize);

  uint8_t header[kHeaderSize];
  uint64_t got = 0;
  rc = file->Read(header, sizeof header, 0, &got);
  if (rc != KRD_OK) {
    VT_LOG(logger_, VT_WARN, "read header error: {0}", rc);
    return rc;
  }
  const uint32_t stored_checksum = static_cast<uint32_t>(GetLE<4>(header + 4));
  header[4] = header[5] = header[6] = header[7] = 0;
  helper->Reset();
  helper->UpdateChecksum(header, sizeof header);

  uint8_t count_bytes[4];
  rc = helper->Read(count_bytes, sizeof count_bytes, &got);

  if (rc == KRD_OK) {
    uint64_t count = GetLE<4>(count_bytes);
    const uint64_t capacity = static_cast<uint64_t>(storage_.GetCapacity());
    if (count > capacity) count = capacity;
    storage_.BeginLoad(static_cast<size_t>(count));
    for (uint64_t i = 0; i < count; ++i) {
      CacheNode* node = storage_.GetFreeNode();
      if (!node) break;
      rc = ReadCacheItem(helper.get(), node);
      if (rc != KRD_OK) {
        storage_.ReleaseNode(node);
        node->ClearData();
        break;
      }
      // Items come latest expiry first: past the byte bound the rest are
      // what the table would evict first. Read on for the checksum.
      if (storage_.GetBytes() + node->key.size() + node->value.size() > storage_.MaxBytes()) {
        storage_.ReleaseNode(node);
        node->ClearData();
        continue;
      }
      storage_.InsertLoadedNode(node);
    }
    storage_.EndLoad();
  }
  if (rc != KRD_OK) {
    VT_LOG(logger_, VT_ERROR, "read failed. cache.dat corrupted. err={0}", rc);
    return rc;
  }
  const uint32_t computed = helper->GetChecksum();
  if (computed != stored_checksum) {
    storage_.Clear();
    VT_LOG(logger_, VT_WARN,
           "invalid checksum. cache.dat corrupted.this checksum = {0}, file checksum = {1}",
           computed, stored_checksum);
    return KRD_INVALID_CHECKSUM;
  }
  return KRD_OK;
}

KRDStatus vtCache::WriteCache() {
  if (path_.empty()) {
    VT_LOG(logger_, VT_DEBUG, "Cache file is not enabled.");
    return KRD_NOT_ENABLE_ERROR;
  }
  // The sweep also adds up the item count and the length (what
  // GetCacheLength gives), in the same walk over the entries.
  uint64_t length = 0;
  uint64_t item_count = 0;
  uint64_t left_out = 0;
  storage_.PurgeExpired([&](const CacheNode& node) {
    if (FitsInFile(node, &length)) {
      ++item_count;
    } else if (IsWritable(node)) {
      ++left_out;
    }
  });
  PublishEntries();
  // File positions are 32-bit: entries that would take the file past that
  // stay out of it, the latest-expiring are written.
  if (left_out != 0) {
    VT_LOG(logger_, VT_WARN,
           "{0} cache entries do not fit in a cache file of at most {1} bytes: {2} are written.",
           left_out, max_file_items_ + kHeaderSize + 4, item_count);
  }
  VT_LOG(logger_, VT_DEBUG, "Start to write cache {0}", path_);
  // The folder again: it may have been replaced since Init looked.
  const auto folder = FileSystem::NativePath(path_).parent_path();
  if (!folder.empty() && !FolderIsUsable(FileSystem::WidePath(folder))) return KRD_OPEN_FAIL;
  if (!freeing_probe_ || !freeing_probe_()) {
    corvane::krd::_RecoverReadOnlyToNormal(path_, false, logger_.get());
  }

  // The new contents go to a temporary file beside the old one, reach the
  // disk, and then replace the old file in one rename: a crash or a failed
  // write at any point leaves the previous file whole. The temporary file is
  // created exclusively under an unpredictable name (never through a link
  // planted in the folder), private, and stays locked until it is renamed;
  // the rename replaces whatever sits at the path, a link included, and
  // never writes through it.
  const size_t abandoned =
      OsRemoveAbandonedFiles(WideToUtf8(path_), WideToUtf8(kTempSuffix), kAbandonedTempAge);
  if (abandoned != 0) {
    VT_LOG(logger_, VT_INFO, "Removed {0} temporary file(s) of {1} left by stopped writers.",
           abandoned, path_);
  }
  KRDRef<KRDNativeFile> file;
  KRDStatus rc = CreateUniqueNativeFile(path_, kTempSuffix, &file, logger_.get());
  if (rc != KRD_OK) {
    VT_LOG(logger_, VT_ERROR, "open {0} failed. err = {1}", path_ + L".*" + kTempSuffix, rc);
    return rc;
  }
  const std::wstring temp_path = file->GetPath();
  KRDRef<StorageChecksumHelper> helper;
  factory_->CreateChecksumHelper(file.get(), 1, &helper, logger_.get());

  int32_t header_position = 0;
  rc = file->Seek(0, KRD_SEEK_CURRENT, &header_position);
  uint8_t header[kHeaderSize] = {};
  PutLE<4>(header, length + 4);
  uint64_t written = 0;
  if (rc == KRD_OK) rc = file->Write(header, sizeof header, &written);
  if (rc == KRD_OK) {
    helper->Reset();
    helper->UpdateChecksum(header, sizeof header);
    // The items are written a field at a time: gather them above the
    // helper so that it inverts and sums them in runs.
    auto staging = KRDRef<BufferedStorage>::Make(helper.get(), kFileRunSize);
    rc = staging->Seek(static_cast<int32_t>(kHeaderSize), KRD_SEEK_BEGIN, nullptr);
    uint8_t count_bytes[4];
    PutLE<4>(count_bytes, item_count);
    if (rc == KRD_OK) rc = staging->Write(count_bytes, sizeof count_bytes, &written);
    if (rc == KRD_OK && item_count != 0) rc = WriteAllItems(staging.get(), &written);
    if (rc == KRD_OK) rc = staging->FlushBuffer();
  }
  if (rc == KRD_OK) rc = file->Seek(header_position, KRD_SEEK_BEGIN, nullptr);
  if (rc == KRD_OK) {
    PutLE<4>(header + 4, helper->GetChecksum());
    rc = file->Write(header, sizeof header, &written);
  }
  if (rc == KRD_OK) rc = file->Flush();  // to the disk, before the rename
  const auto native_temp = FileSystem::NativePath(temp_path);
  if (rc == KRD_OK) {
    std::error_code error;
    if (!OsReplaceFile(WideToUtf8(temp_path), WideToUtf8(path_), &error)) {
      VT_LOG(logger_, VT_ERROR, "Replace {0} with {1} failed, last error={2}, errmsg={3}", path_,
             temp_path, error.value(), error.message());
      rc = KRD_SYSTEM_ERROR;
    }
  }
  if (rc != KRD_OK) {
    std::error_code ec;
    std::filesystem::remove(native_temp, ec);
  }
  return rc;
}

}  // namespace corvane::vantor
