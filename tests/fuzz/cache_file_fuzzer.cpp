// Feeds arbitrary bytes to the cache file reader as the cache file of a
// small cache, then checks what it loaded and that the file the cache writes
// back reads back the same.
//
// The first byte chooses the input's form. Even: the rest is the file as it
// lies on disk. Odd: the rest is the plain body (item count and items); the
// header with its length and checksum is put in front and the body inverted,
// so that most inputs pass the checksum and reach the loading of items.
// The second byte sets the cache's capacity (1 to 64).
#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "cache/vt_cache.h"
#include "support/temp_folder.h"
#include "unit/storage/storage_test_util.h"

using namespace corvane::vantor;

namespace {

constexpr int64_t kNow = 1000000;
const std::wstring kFileName = L"vnr_file_cache.dat";

void PutLE32(std::vector<uint8_t>& out, uint32_t value) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

std::vector<uint8_t> FileFromBody(const uint8_t* body, size_t size) {
  std::vector<uint8_t> file;
  PutLE32(file, static_cast<uint32_t>(size));
  PutLE32(file, 0);
  // The register starts at 0 without a final complement: zlib's crc32
  // complements at both ends, so start it at all ones and complement it.
  uLong crc = crc32(0xFFFFFFFFul, file.data(), 8);
  crc = crc32(crc, body, static_cast<uInt>(size));
  file.resize(4);
  PutLE32(file, static_cast<uint32_t>(~crc));
  for (size_t i = 0; i < size; ++i) file.push_back(static_cast<uint8_t>(~body[i]));
  return file;
}

struct Entry {
  std::vector<uint8_t> value;
  uint64_t purge;
};

// A fresh folder for one input's cache file, removed with it at the end of
// the input, in the temporary folder (run.sh points TMPDIR at a memory file
// system for the run).
using ScratchDir = corvane::vantor::support::TempFolder;

std::unique_ptr<vtCache> Load(const ScratchDir& scratch, int32_t capacity) {
  auto cache = std::make_unique<vtCache>(capacity, GlobalNamedLog(), nullptr);
  cache->Storage().SetClock([] { return kNow; });
  const std::wstring folder = scratch.Wide();
  cache->Init(kFileName, &folder);
  return cache;
}

// The entries the cache holds, in order-list order, checked against the
// table: every key appears once, and every live one is found with its value.
std::map<std::string, Entry> Check(vtCache& cache, int32_t capacity) {
  vtCacheStorage& storage = cache.Storage();
  if (storage.GetCount() > static_cast<uint64_t>(capacity)) __builtin_trap();
  if (storage.GetCount() + storage.FreeCount() != static_cast<uint64_t>(capacity)) {
    __builtin_trap();
  }
  std::map<std::string, Entry> held;
  for (const CacheNode* node = storage.OrderBegin(); node != storage.OrderEnd();
       node = node->order_next) {
    if (!held.emplace(node->key, Entry{node->value, node->PurgeTime}).second) __builtin_trap();
  }
  if (held.size() != storage.GetCount()) __builtin_trap();
  for (const auto& [key, entry] : held) {
    if (entry.purge <= static_cast<uint64_t>(kNow)) continue;
    QueryResponse response;
    if (!cache.Query(key, &response) || response.body != entry.value) __builtin_trap();
  }
  return held;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const bool framed = data[0] & 1;
  const int32_t capacity = 1 + data[1] % 64;
  data += 2;
  size -= 2;
  const std::vector<uint8_t> file =
      framed ? FileFromBody(data, size) : std::vector<uint8_t>(data, data + size);
  const ScratchDir scratch;
  const std::filesystem::path path = scratch.path() / "vnr_file_cache.dat";
  if (FILE* out = std::fopen(path.c_str(), "wb")) {
    if (!file.empty()) std::fwrite(file.data(), 1, file.size(), out);
    std::fclose(out);
  }

  std::map<std::string, Entry> loaded;
  {
    auto cache = Load(scratch, capacity);
    loaded = Check(*cache, capacity);
  }  // writes the cache file back
  // What was written is what the first cache held, less the entries that
  // expired before now, empty values and keys the file cannot hold.
  std::map<std::string, Entry> expected;
  for (auto& [key, entry] : loaded) {
    if (entry.purge >= static_cast<uint64_t>(kNow) && !entry.value.empty() && !key.empty() &&
        key.size() <= 0xFFFF) {
      expected.emplace(key, entry);
    }
  }
  auto again = Load(scratch, capacity);
  const std::map<std::string, Entry> reread = Check(*again, capacity);
  if (reread.size() != expected.size()) __builtin_trap();
  for (const auto& [key, entry] : expected) {
    const auto it = reread.find(key);
    if (it == reread.end() || it->second.value != entry.value || it->second.purge != entry.purge) {
      __builtin_trap();
    }
  }
  return 0;
}
