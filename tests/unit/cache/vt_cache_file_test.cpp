#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <iterator>
#include <map>
#include <random>
#include <thread>

#include "cache/vt_cache.h"
#include "unit/storage/storage_test_util.h"

namespace corvane::vantor {
namespace {

using support::TempFolder;
using vantor_test::BitwiseCrc;
using vantor_test::ReadAll;
using vantor_test::WriteAll;

constexpr int64_t kNow = 1000;
const std::wstring kFileName = L"vnr_file_cache.dat";

struct Item {
  std::string key;
  std::string value;
  uint64_t purge_time;
};

void PutLE(std::vector<uint8_t>& out, uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

// A cache file as the layout describes it: plain header, then the item count
// and the items with every byte inverted; the checksum runs over the header
// (checksum field 0) and the plain count and items.
std::vector<uint8_t> BuildFile(const std::vector<Item>& items, int64_t count = -1) {
  std::vector<uint8_t> body;
  PutLE(body, count < 0 ? items.size() : static_cast<uint64_t>(count), 4);
  for (const Item& item : items) {
    PutLE(body, item.key.size(), 2);
    body.insert(body.end(), item.key.begin(), item.key.end());
    PutLE(body, item.value.size(), 4);
    body.insert(body.end(), item.value.begin(), item.value.end());
    PutLE(body, item.purge_time, 8);
  }
  std::vector<uint8_t> file;
  PutLE(file, body.size(), 4);
  PutLE(file, 0, 4);
  const uint32_t crc = BitwiseCrc(BitwiseCrc(0, file), body);
  file.resize(4);
  PutLE(file, crc, 4);
  for (uint8_t b : body) file.push_back(static_cast<uint8_t>(~b));
  return file;
}

class CacheFileTest : public ::testing::Test {
 protected:
  std::unique_ptr<vtCache> Open(int32_t capacity = 16, int64_t now = kNow,
                                KRDStatus expect = KRD_OK) {
    auto cache = std::make_unique<vtCache>(capacity, GlobalNamedLog(), nullptr);
    cache->Storage().SetClock([now] { return now; });
    const std::wstring folder = dir_.Wide();
    EXPECT_EQ(cache->Init(kFileName, &folder), expect);
    return cache;
  }
  static void Put(vtCache& cache, const std::string& key, const std::string& value,
                  uint64_t purge_time) {
    cache.Insert(key, reinterpret_cast<const uint8_t*>(value.data()),
                 static_cast<uint32_t>(value.size()), purge_time);
  }
  static std::string Body(vtCache& cache, const std::string& key) {
    QueryResponse response;
    if (!cache.Query(key, &response)) return "<miss>";
    return std::string(response.body.begin(), response.body.end());
  }
  std::filesystem::path File() const { return dir_.File("vnr_file_cache.dat"); }
  // Destroys the cache while no file can grow: its write at shutdown fails
  // at once, which spares many short runs the flush of a file to disk.
  static void DropWithoutWriting(std::unique_ptr<vtCache> cache) {
    vantor_test::ScopedNoFileGrowth no_growth;
    cache.reset();
  }
  size_t FolderEntries() const {
    return static_cast<size_t>(std::distance(std::filesystem::directory_iterator(dir_.path()),
                                             std::filesystem::directory_iterator()));
  }

  // Init on the given bytes must discard and delete the file.
  void ExpectDiscarded(const std::vector<uint8_t>& bytes, const std::string& what) {
    WriteAll(File(), bytes);
    auto cache = Open(16, kNow, KRD_OK);
    EXPECT_EQ(cache->GetCount(), 0u) << what;
    EXPECT_FALSE(std::filesystem::exists(File())) << what;
    DropWithoutWriting(std::move(cache));
  }

  TempFolder dir_;
};

// The bytes of keys and values the cache holds are bounded whatever its
// entry capacity (kMaxBytes; a small bound here): past it the entries that
// expire first leave, as when the pool runs out of entries. A file that holds
// more than the bound loads the latest-expiring entries that fit and is not
// discarded for it.
TEST_F(CacheFileTest, TheBytesHeldAreBounded) {
  const std::string value(298, 'v');  // 300 bytes with its two-byte key
  const std::vector<std::pair<std::string, uint64_t>> puts = {
      {"k1", 5000}, {"k2", 4000}, {"k3", 6000}, {"k4", 3000}, {"k5", 7000}};
  {
    auto cache = Open(16, kNow, KRD_OPEN_FAIL);
    cache->Storage().SetMaxBytes(1000);
    for (const auto& [key, purge] : puts) {
      Put(*cache, key, value, purge);
      EXPECT_LE(cache->Storage().GetBytes(), 1000u) << key;
    }
    EXPECT_EQ(cache->GetCount(), 3u);
    for (const char* gone : {"k2", "k4"}) EXPECT_EQ(Body(*cache, gone), "<miss>") << gone;
    // Written with the default bound: all three.
  }
  auto again = std::make_unique<vtCache>(16, GlobalNamedLog(), nullptr);
  again->Storage().SetClock([] { return kNow; });
  again->Storage().SetMaxBytes(700);
  const std::wstring folder = dir_.Wide();
  EXPECT_EQ(again->Init(kFileName, &folder), KRD_OK);
  EXPECT_EQ(again->GetCount(), 2u);
  EXPECT_EQ(Body(*again, "k5"), value);
  EXPECT_EQ(Body(*again, "k3"), value);
  EXPECT_EQ(Body(*again, "k1"), "<miss>");
  EXPECT_TRUE(std::filesystem::exists(File()));
  EXPECT_EQ(vtCacheStorage::kMaxBytes, uint64_t{256} << 20);  // as docs/cache-file.md says
}

// Entries that would take the file past its largest size stay out of it;
// those that fit are written, the latest-expiring first, instead of no file.
TEST_F(CacheFileTest, AFileTooSmallForEveryEntryKeepsTheLatest) {
  const std::string value(100, 'v');
  {
    auto cache = Open(16, kNow, KRD_OPEN_FAIL);
    // The header, the count and two items of 14 + 2 + 100 bytes.
    cache->SetMaxFileSize(12 + 2 * 116 + 50);
    Put(*cache, "k1", value, 8000);
    Put(*cache, "k2", value, 9000);
    Put(*cache, "k3", value, 7000);
    Put(*cache, "k4", "tiny", 6000);  // fits in what is left
  }
  const auto bytes = ReadAll(File());
  EXPECT_EQ(bytes.size(), 12u + 2 * 116 + 20);
  auto again = Open();
  EXPECT_EQ(again->GetCount(), 3u);
  EXPECT_EQ(Body(*again, "k2"), value);
  EXPECT_EQ(Body(*again, "k1"), value);
  EXPECT_EQ(Body(*again, "k3"), "<miss>");
  EXPECT_EQ(Body(*again, "k4"), "tiny");
}

TEST_F(CacheFileTest, AnEmptyCacheWritesTwelveBytes) {
  { auto cache = Open(16, kNow, KRD_OPEN_FAIL); }  // no file yet
  const auto bytes = ReadAll(File());
  ASSERT_EQ(bytes.size(), 12u);
  EXPECT_EQ(bytes, BuildFile({}));
  EXPECT_EQ(bytes[0], 4);  // DataLength
  EXPECT_EQ((std::vector<uint8_t>(bytes.begin() + 8, bytes.end())),
            (std::vector<uint8_t>{0xFF, 0xFF, 0xFF, 0xFF}));
}

TEST_F(CacheFileTest, ItemsAreWrittenLatestExpiryFirstWithTheExactLayout) {
  {
    auto cache = Open(16, kNow, KRD_OPEN_FAIL);
    Put(*cache, "abc", "0123456789", 5000);
    Put(*cache, "zz", "v", 6000);
    Put(*cache, "now", "stays", kNow);     // expires at this second: still written
    Put(*cache, "old", "gone", kNow - 1);  // expired: not written
    Put(*cache, "empty", "", 7000);        // kept in memory only
    EXPECT_EQ(Body(*cache, "empty"), "");
    uint64_t length = 0;
    ASSERT_EQ(cache->GetCacheLength(&length), KRD_OK);
  }
  const auto expected = BuildFile({{"zz", "v", 6000},
                                   {"abc", "0123456789", 5000},
                                   {"now", "stays", static_cast<uint64_t>(kNow)}});
  EXPECT_EQ(ReadAll(File()), expected);
  // The three-byte key with its ten-byte value takes 27 bytes.
  EXPECT_EQ(expected.size(), 12u + (14 + 2 + 1) + 27 + (14 + 3 + 5));
}

// A key longer than its 16-bit length field could hold would come back as a
// different, shorter key: it stays in memory and out of the file.
TEST_F(CacheFileTest, AKeyTooLongForTheFileIsNotWritten) {
  const std::string long_key(70000, 'k');
  {
    auto cache = Open(16, kNow, KRD_OPEN_FAIL);
    Put(*cache, long_key, "long", 5000);
    Put(*cache, "short", "kept", 4000);
    EXPECT_EQ(Body(*cache, long_key), "long");
  }
  EXPECT_EQ(ReadAll(File()), BuildFile({{"short", "kept", 4000}}));
}

TEST_F(CacheFileTest, ARestartAnswersFromTheFile) {
  {
    auto cache = Open(16, kNow, KRD_OPEN_FAIL);
    Put(*cache, "/vnr/file/v2/aa", "first body", 5000);
    Put(*cache, "/vnr/file/v2/bb", std::string("\0\x01\xff", 3), 6000);
  }
  const auto written = ReadAll(File());
  {
    auto cache = Open();
    EXPECT_EQ(cache->GetCount(), 2u);
    QueryResponse response;
    response.result.curl_code = 7;
    response.result.status_code = 500;
    response.result.error_text = "stale";
    ASSERT_TRUE(cache->Query("/vnr/file/v2/aa", &response));
    EXPECT_EQ(std::string(response.body.begin(), response.body.end()), "first body");
    EXPECT_EQ(response.result.curl_code, 0);
    EXPECT_EQ(response.result.status_code, 200);
    EXPECT_TRUE(response.result.error_text.empty());
    EXPECT_EQ(Body(*cache, "/vnr/file/v2/bb"), std::string("\0\x01\xff", 3));
  }
  EXPECT_EQ(ReadAll(File()), written);  // written back unchanged
  // Only the cache file is left in the folder: no temporary files.
  EXPECT_EQ(FolderEntries(), 1u);
}

TEST_F(CacheFileTest, AnEntryThatExpiresBetweenRunsIsLoadedAndDroppedOnLookup) {
  {
    auto cache = Open(16, kNow, KRD_OPEN_FAIL);
    Put(*cache, "k", "v", kNow + 500);
  }
  auto cache = Open(16, kNow + 1000);
  EXPECT_EQ(cache->GetCount(), 1u);
  EXPECT_FALSE(cache->Query("k", nullptr));
  EXPECT_EQ(cache->GetCount(), 0u);
}

TEST_F(CacheFileTest, ARepeatedKeyInTheFileIsLoadedOnce) {
  WriteAll(File(), BuildFile({{"k", "first", 5000}, {"k", "second", 4000}, {"m", "x", 3000}}));
  auto cache = Open(8);
  EXPECT_EQ(cache->GetCount(), 2u);
  EXPECT_EQ(cache->Storage().FreeCount(), 6u);
  EXPECT_EQ(Body(*cache, "k"), "first");
}

// Loading links each chain in key order: every key of a file full of shared
// prefixes, keys ending inside others, zero and high bytes, and repeats is
// found afterwards with the value of its first live copy.
TEST_F(CacheFileTest, EveryLoadedKeyIsFoundWithItsFirstLiveCopy) {
  std::mt19937 rng(11);
  const char alphabet[] = {'\0', 'a', '\x7f', '\x80', '\xff'};
  std::vector<Item> items;
  for (int i = 0; i < 4000; ++i) {
    std::string key = rng() % 4 ? "/vnr/file/v2/" : "";
    for (size_t n = rng() % 12; n > 0; --n) key.push_back(alphabet[rng() % 5]);
    if (key.empty()) key = "k";
    const bool expired = rng() % 10 == 0;
    const std::string value = std::to_string(i);
    items.push_back(
        {key, value, static_cast<uint64_t>(expired ? kNow - 5 : kNow + 100 + rng() % 1000)});
  }
  std::stable_sort(items.begin(), items.end(),
                   [](const Item& x, const Item& y) { return x.purge_time > y.purge_time; });
  std::map<std::string, std::string> expected;
  // The first live copy in file order answers; a key without one is held
  // (expired) until its first lookup.
  std::map<std::string, int> copies;
  for (const Item& item : items) {
    ++copies[item.key];
    if (item.purge_time > static_cast<uint64_t>(kNow) && !expected.count(item.key)) {
      expected[item.key] = item.value;
    }
  }
  WriteAll(File(), BuildFile(items));
  auto cache = Open(5000);
  EXPECT_EQ(cache->GetCount(), copies.size());
  EXPECT_EQ(cache->Storage().FreeCount(), 5000 - copies.size());
  for (const auto& [key, n] : copies) {
    const auto it = expected.find(key);
    ASSERT_EQ(Body(*cache, key), it == expected.end() ? "<miss>" : it->second);
  }
  EXPECT_EQ(cache->GetCount(), expected.size());
}

TEST_F(CacheFileTest, AFileWithMoreItemsThanTheCapacityIsDiscarded) {
  WriteAll(File(), BuildFile({{"a", "1", 5000}, {"b", "2", 4000}, {"c", "3", 3000}}));
  auto cache = Open(2);
  EXPECT_EQ(cache->GetCount(), 0u);
  EXPECT_FALSE(std::filesystem::exists(File()));
}

TEST_F(CacheFileTest, EveryBitFlipAfterTheHeaderDiscardsTheFile) {
  const auto good = BuildFile({{"ab", "xyz", 5000}, {"k", "", 4000}, {"q", "12", 3000}});
  for (size_t offset = 8; offset < good.size(); ++offset) {
    for (int bit = 0; bit < 8; ++bit) {
      auto bad = good;
      bad[offset] ^= static_cast<uint8_t>(1u << bit);
      ExpectDiscarded(bad, "offset " + std::to_string(offset) + " bit " + std::to_string(bit));
    }
  }
}

TEST_F(CacheFileTest, EveryTruncationDiscardsTheFile) {
  const auto good = BuildFile({{"ab", "xyz", 5000}, {"q", "12", 3000}});
  for (size_t length = 0; length < good.size(); ++length) {
    ExpectDiscarded(std::vector<uint8_t>(good.begin(), good.begin() + length),
                    "length " + std::to_string(length));
  }
}

TEST_F(CacheFileTest, HostileLengthsAreRefusedBeforeAllocating) {
  // Item count 1, key "k", then a value length of 4 GiB - 1 and nothing more.
  std::vector<uint8_t> body = {1, 0, 0, 0, 1, 0, 'k', 0xFF, 0xFF, 0xFF, 0xFF};
  std::vector<uint8_t> value_file = {static_cast<uint8_t>(body.size()), 0, 0, 0, 0, 0, 0, 0};
  for (uint8_t b : body) value_file.push_back(static_cast<uint8_t>(~b));
  ExpectDiscarded(value_file, "value length");

  // A key length of 65535 in a short file.
  std::vector<uint8_t> key_file = {6, 0, 0, 0, 0, 0, 0, 0};
  for (uint8_t b : std::vector<uint8_t>{1, 0, 0, 0, 0xFF, 0xFF}) key_file.push_back(~b);
  ExpectDiscarded(key_file, "key length");

  // An item count far beyond the items present.
  ExpectDiscarded(BuildFile({{"a", "1", 5000}}, 0xFFFFFFFF), "item count");
}

TEST_F(CacheFileTest, AHundredThousandEntriesComeBackEqual) {
  constexpr int kEntries = 100000;
  std::vector<Item> expected;
  {
    auto cache = Open(kEntries, kNow, KRD_OPEN_FAIL);
    for (int i = 0; i < kEntries; ++i) {
      Put(*cache, "/vnr/file/v2/" + std::to_string(i * 7919),
          std::string(static_cast<size_t>(1 + i % 97), static_cast<char>('a' + i % 26)),
          5000 + static_cast<uint64_t>(i / 3));
    }
    ASSERT_EQ(cache->GetCount(), static_cast<uint64_t>(kEntries));
    for (const CacheNode* n = cache->Storage().OrderBegin(); n != cache->Storage().OrderEnd();
         n = n->order_next) {
      expected.push_back({n->key, std::string(n->value.begin(), n->value.end()), n->PurgeTime});
    }
  }
  auto cache = Open(kEntries);
  ASSERT_EQ(cache->GetCount(), static_cast<uint64_t>(kEntries));
  size_t i = 0;
  for (const CacheNode* n = cache->Storage().OrderBegin(); n != cache->Storage().OrderEnd();
       n = n->order_next, ++i) {
    ASSERT_LT(i, expected.size());
    ASSERT_EQ(n->key, expected[i].key);
    ASSERT_EQ(std::string(n->value.begin(), n->value.end()), expected[i].value);
    ASSERT_EQ(n->PurgeTime, expected[i].purge_time);
  }
  EXPECT_EQ(i, expected.size());
  EXPECT_EQ(Body(*cache, expected[12345].key), expected[12345].value);
}

// A file of several megabytes goes through the writer's and the reader's
// runs and chunks, with values far larger than a run among small ones: it is
// still the exact layout, and it comes back whole.
TEST_F(CacheFileTest, ALargeFileKeepsTheExactLayoutAcrossRuns) {
  std::mt19937 rng(3);
  std::vector<Item> expected;
  {
    auto cache = Open(2000, kNow, KRD_OPEN_FAIL);
    for (int i = 0; i < 2000; ++i) {
      const size_t size = i == 1000 ? 300000 : i % 499 == 0 ? 70000 + rng() % 1000 : rng() % 1000;
      std::string value(size, '\0');
      for (auto& c : value) c = static_cast<char>(rng());
      Put(*cache, "/vnr/file/v2/" + std::to_string(rng()), value, 5000 + rng() % 3000);
    }
    for (const CacheNode* n = cache->Storage().OrderBegin(); n != cache->Storage().OrderEnd();
         n = n->order_next) {
      if (n->value.empty()) continue;
      expected.push_back({n->key, std::string(n->value.begin(), n->value.end()), n->PurgeTime});
    }
  }
  ASSERT_GT(expected.size(), 1900u);
  ASSERT_EQ(ReadAll(File()), BuildFile(expected));
  auto cache = Open(2000);
  ASSERT_EQ(cache->GetCount(), expected.size());
  for (const Item& item : expected) ASSERT_EQ(Body(*cache, item.key), item.value);
  DropWithoutWriting(std::move(cache));
}

TEST_F(CacheFileTest, AMissingFolderIsCreatedOneLevelDeep) {
  const std::wstring folder = dir_.Wide("data");
  {
    support::ScopedUmask open_umask(0);
    vtCache cache(4, GlobalNamedLog(), nullptr);
    EXPECT_EQ(cache.Init(L"vnr_behavior_cache.dat", &folder), KRD_OPEN_FAIL);  // no file yet
    EXPECT_EQ(cache.GetPath(), support::JoinedPath(folder, L"vnr_behavior_cache.dat"));
    Put(cache, "b", "behaviour", static_cast<uint64_t>(CacheCurrentTime()) + 3600);
  }
  EXPECT_TRUE(std::filesystem::exists(dir_.File("data/vnr_behavior_cache.dat")));
  // Under umask 000 the folder still admits no other writer.
  if (support::kPosixModes) {
    EXPECT_EQ(vantor_test::ModeOf(dir_.File("data")), 0755u);
  }
  {
    const std::wstring with_slash = folder + L"/";
    vtCache cache(4, GlobalNamedLog(), nullptr);
    EXPECT_EQ(cache.Init(L"vnr_behavior_cache.dat", &with_slash), KRD_OK);
    EXPECT_EQ(cache.GetPath(), support::JoinedPath(folder, L"vnr_behavior_cache.dat"));
    EXPECT_EQ(Body(cache, "b"), "behaviour");
  }

  const std::wstring deep = dir_.Wide("no/such");
  {
    vtCache cache(4, GlobalNamedLog(), nullptr);
    EXPECT_EQ(cache.Init(kFileName, &deep), KRD_OPEN_FAIL);
    Put(cache, "k", "v", static_cast<uint64_t>(CacheCurrentTime()) + 3600);
    EXPECT_NE(cache.WriteCache(), KRD_OK);
  }
  EXPECT_FALSE(std::filesystem::exists(dir_.File("no")));
}

TEST_F(CacheFileTest, AFailedWriteLeavesThePreviousFileWhole) {
  VT_POSIX_ONLY("RLIMIT_FSIZE makes the write fail as on a full disk");
#ifndef _WIN32
  {
    auto cache = Open(16, kNow, KRD_OPEN_FAIL);
    Put(*cache, "keep", "me", 5000);
  }
  const auto before = ReadAll(File());
  {
    auto cache = Open();
    Put(*cache, "new", "entry", 6000);
    vantor_test::ScopedNoFileGrowth no_growth;
    EXPECT_NE(cache->WriteCache(), KRD_OK);
    cache.reset();
  }
  EXPECT_EQ(ReadAll(File()), before);
  EXPECT_EQ(FolderEntries(), 1u);  // the temporary file is gone
  auto cache = Open();
  EXPECT_EQ(Body(*cache, "keep"), "me");
  EXPECT_EQ(Body(*cache, "new"), "<miss>");
#endif
}

TEST_F(CacheFileTest, AReadOnlyFileIsReplaced) {
  {
    auto cache = Open(16, kNow, KRD_OPEN_FAIL);
    Put(*cache, "a", "1", 5000);
  }
  std::filesystem::permissions(File(), std::filesystem::perms::owner_read);
  {
    auto cache = Open();
    Put(*cache, "b", "2", 6000);
  }
  auto cache = Open();
  EXPECT_EQ(Body(*cache, "b"), "2");
}

// Two caches (one per engine type) used from several threads at once.
TEST(VtCacheConcurrencyTest, TwoCachesFromSeveralThreads) {
  vtCache file_cache(64, GlobalNamedLog(), nullptr);
  vtCache behavior_cache(64, GlobalNamedLog(), nullptr);
  const uint64_t purge = static_cast<uint64_t>(CacheCurrentTime()) + 3600;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    vtCache& cache = t % 2 ? behavior_cache : file_cache;
    threads.emplace_back([&cache, t, purge] {
      for (int i = 0; i < 2000; ++i) {
        const std::string key = "k" + std::to_string((i * 7 + t) % 100);
        if (i % 3 == 0) {
          cache.Insert(key, reinterpret_cast<const uint8_t*>(key.data()),
                       static_cast<uint32_t>(key.size()), purge);
        } else {
          QueryResponse response;
          if (cache.Query(key, &response)) {
            ASSERT_EQ(std::string(response.body.begin(), response.body.end()), key);
          }
        }
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(file_cache.GetTotalQuery(), 2u * 1333);
  EXPECT_LE(file_cache.GetCount(), 64u);
}

}  // namespace
}  // namespace corvane::vantor
