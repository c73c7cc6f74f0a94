// Cache hits through the whole exported path: vtQuery on a no-socket handle
// whose cache vtComposeResultHandle filled, the body read, the result
// deleted. Next to it, the floor for the same job: a std::unordered_map
// lookup under a mutex that returns a copy of the body. Both run on 1 and 8
// host threads; the ratio of their rates is printed at the end.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "vantorlib.h"

namespace {

// Measures what a cache hit costs through the library's C interface, against a bare locked map
// holding the same bodies. SetUp runs once before any benchmark: it asks the library for the
// request path of each of 64 keys, then files a made-up response under that path, so that later
// queries with the same key and input can be answered from the cache. The benchmark threads share
// that one handle. RateReporter gathers the rates as runs finish, and main deletes the handle
// after the last one.
constexpr int kKeys = 64;
const std::string kBody = R"({"verdict":"clean","score":0,"family":"","ttl":600,"ver":"1.0.3"})";

struct Fixture {
  uint64_t handle = 0;
  std::filesystem::path data;
  // One heap block per digest, so the pointer stored in a key stays valid when this vector grows
  // and moves its elements.
  std::vector<std::unique_ptr<uint8_t[]>> digests;
  std::vector<vtFileKeysV1> keys;
  std::vector<std::string> paths;
  uint8_t input[32] = {'f', 'e', 'a', 't', 'u', 'r', 'e', 's'};
};

Fixture& Shared() {
  static Fixture f;
  return f;
}

// Starts the handle and fills its cache with one answer per key.
bool SetUp() {
  Fixture& f = Shared();
  f.data = std::filesystem::temp_directory_path() / "vt_cache_hit_bench";
  std::filesystem::create_directories(f.data);
  std::filesystem::remove(f.data / "vnr_file_cache.dat");
  if (vtCreateHandle(VTDL_FILE, VTDL_NO_SOCKET, &f.handle) != VTDL_OK) return false;
  const std::wstring data = f.data.wstring();
  vtSetConfigString(f.handle, VTDL_CONFIG_KEY_DATA_PATH, data.c_str());
  vtSetConfigString(f.handle, VTDL_CONFIG_KEY_SERVER_HOST, L"cloud.example.test");
  if (vtStartService(f.handle) != VTDL_OK) return false;

  const vtQueryStruct para{VTDL_QUERY_STRUCT_VERSION, 0, f.handle};
  f.keys.resize(kKeys);
  for (int i = 0; i < kKeys; ++i) {
    f.digests.push_back(std::make_unique<uint8_t[]>(VTDL_DIGEST_SIZE));
    // make_unique zeroes the array, so the first byte alone tells the digests apart; i stays below
    // 64 and fits in it.
    f.digests.back()[0] = static_cast<uint8_t>(i);
    f.keys[i] = vtFileKeysV1{VTDL_FILE_KEYS_VERSION_1, static_cast<uint32_t>(i), 7, 9,
                             f.digests.back().get(), nullptr, "bench-engine"};
    vtHTTPRequestInfo* info = nullptr;
    if (vtComposeHTTPRequestInfo(&para, &f.keys[i], f.input, sizeof f.input, &info) != VTDL_OK) return false;
    // The path is copied by its length before info is released; the response below and the locked
    // map both use this copy.
    f.paths.emplace_back(info->path, info->path_len);
    vtReleaseRequestInfo(&info);

    vtHTTPResponseInfo response{};
    response.struct_version = VTDL_HTTP_RESPONSE_INFO_VERSION_4;
    response.query_path = f.paths.back().data();
    response.query_path_len = static_cast<uint32_t>(f.paths.back().size());
    response.http_return_code = 200;
    response.cache_max_age = 3600;
    response.body = reinterpret_cast<const uint8_t*>(kBody.data());
    response.body_len = static_cast<uint32_t>(kBody.size());
    vtResultStruct* result = nullptr;
    const int32_t rc = vtComposeResultHandle(&para, &response, &result);
    // Deleted before rc is looked at, so a result handed back beside an error is released too.
    if (result) vtDeleteResult(result);
    if (rc != VTDL_OK) return false;
  }
  return true;
}

// Also called after a failed SetUp, when the handle may still be 0. The handle goes before its
// data folder, and the error_code form keeps a failed removal from throwing.
void TearDown() {
  Fixture& f = Shared();
  if (f.handle) vtDeleteHandle(f.handle);
  std::error_code ec;
  std::filesystem::remove_all(f.data, ec);
}

void BM_VtQueryCacheHit(benchmark::State& state) {
  Fixture& f = Shared();
  const vtQueryStruct para{VTDL_QUERY_STRUCT_VERSION, 0, f.handle};
  // Threads start 7 keys apart, thread 0 at key 0 and thread 7 at key 49, so eight threads begin
  // on eight different keys.
  int i = state.thread_index() * 7;
  int64_t misses = 0;
  for (auto _ : state) {
    vtResultStruct* result = nullptr;
    const int32_t rc = vtQuery(&para, &f.keys[i % kKeys], f.input, sizeof f.input, &result);
    const uint8_t* body = nullptr;
    int32_t size = 0;
    if (rc != VTDL_OK || vtGetResultBlob(result, &body, &size) != VTDL_OK) ++misses;
    benchmark::DoNotOptimize(body);
    if (result) vtDeleteResult(result);
    ++i;
  }
  // One miss is enough to mark the run as an error, and RateReporter then leaves it out of the
  // comparison.
  if (misses) state.SkipWithError("a question was not answered from the cache");
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_VtQueryCacheHit)->Threads(1)->Threads(8)->UseRealTime();

// The floor: a locked map from the path to the body, returning a copy.
struct LockedMap {
  std::mutex mutex;
  std::unordered_map<std::string, std::vector<uint8_t>> map;
  // The returned vector is built before the lock is released, so threads queue for the copy as
  // well as the lookup. An unknown path gives an empty vector.
  std::vector<uint8_t> Find(const std::string& path) {
    std::lock_guard<std::mutex> lock(mutex);
    const auto it = map.find(path);
    return it == map.end() ? std::vector<uint8_t>{} : it->second;
  }
};

LockedMap& Map() {
  static LockedMap m;
  static std::once_flag filled;
  // The first thread to arrive fills the map while the others wait; this relies on SetUp having
  // stored the paths already.
  std::call_once(filled, [] {
    for (const std::string& path : Shared().paths) m.map[path].assign(kBody.begin(), kBody.end());
  });
  return m;
}

void BM_LockedMapLookup(benchmark::State& state) {
  const std::vector<std::string>& paths = Shared().paths;
  LockedMap& map = Map();
  int i = state.thread_index() * 7;
  for (auto _ : state) {
    std::vector<uint8_t> body = map.Find(paths[i % kKeys]);
    benchmark::DoNotOptimize(body.data());
    ++i;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_LockedMapLookup)->Threads(1)->Threads(8)->UseRealTime();

// Keeps each run's rate for the comparison at the end.
class RateReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.run_type != Run::RT_Iteration || run.error_occurred) continue;
      const auto it = run.counters.find("items_per_second");
      if (it != run.counters.end()) rates_[run.benchmark_name()] = it->second.value;
    }
  }
  void PrintComparison() const {
    std::printf("\nhits per second: library vs. locked map\n");
    for (int threads : {1, 8}) {
      // Has to match the name the benchmark library builds from UseRealTime and Threads; if a
      // registration changes, the lookup finds nothing and the line is silently skipped.
      const std::string suffix = "/real_time/threads:" + std::to_string(threads);
      const auto lib = rates_.find("BM_VtQueryCacheHit" + suffix);
      const auto map = rates_.find("BM_LockedMapLookup" + suffix);
      if (lib == rates_.end() || map == rates_.end()) continue;
      // The ratio is map over library: 10M/s against 2M/s prints 5.0, the map being five times as
      // fast.
      std::printf("  %d thread%s: library %.3g/s, map %.3g/s, map/library %.1f\n", threads,
                  threads == 1 ? " " : "s", lib->second, map->second, map->second / lib->second);
    }
  }

 private:
  std::map<std::string, double> rates_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  if (!SetUp()) {
    std::fprintf(stderr, "cache_hit_bench: could not fill the cache of a no-socket handle\n");
    TearDown();
    return 1;
  }
  RateReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.PrintComparison();
  TearDown();
  benchmark::Shutdown();
  return 0;
}
