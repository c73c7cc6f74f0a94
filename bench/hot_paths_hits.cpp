// Cache hits through the whole exported path of a started query handle
// (vtQuery + vtGetResultBlob + vtDeleteResult) next to the plain
// alternative, a std::unordered_map under a std::mutex returning a copy of
// the body, at 1, 8 and 16 host threads; and the CPU a started, idle query
// handle with 5 workers uses in one second. The table with the ratios and
// the aggregate scaling from 1 to 8 threads is printed when the program
// ends. Part of bench_hot_paths; this file has no main of its own.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "support/process_cpu.h"
#include "vantorlib.h"

namespace {

constexpr int kKeys = 256;
const std::string kBody = R"({"verdict":"clean","score":0,"family":"","ttl":600,"ver":"1.0.3"})";

struct Fixture {
  bool ready = false;
  uint64_t handle = 0;  // the started query handle answering from its cache
  std::filesystem::path data;
  std::vector<std::unique_ptr<uint8_t[]>> digests;
  std::vector<vtFileKeysV1> keys;
  std::vector<std::string> paths;
  uint8_t input[512] = {'f', 'e', 'a', 't', 'u', 'r', 'e', 's'};
};

Fixture& Shared() {
  static Fixture f;
  return f;
}

// What each run measured, kept for the table printed at exit.
struct RunRecord {
  std::atomic<int64_t> iterations{0};
  std::atomic<int64_t> first_start_ns{INT64_MAX};
  std::atomic<int64_t> last_end_ns{0};
  // The sum of every thread's own rate (hits over its own time), in hits a
  // millisecond: a thread on a core the host slows down lowers only its own
  // share, where the span from the first start to the last end would make
  // every thread's count wait for it.
  std::atomic<int64_t> rate_sum_per_ms{0};
};

// One record per benchmark, thread count and round; a later run of the same
// (longer) replaces the figures of an earlier one.
std::mutex g_records_mutex;
std::map<std::string, std::unique_ptr<RunRecord>>& Records() {
  static std::map<std::string, std::unique_ptr<RunRecord>> records;
  return records;
}
double g_idle_cpu_ms = -1;

int64_t NowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

double CpuSeconds() { return corvane::vantor::support::ProcessCpuSeconds(); }

void PrintTable();

void TearDown() {
  Fixture& f = Shared();
  if (f.handle) vtDeleteHandle(f.handle);
  f.handle = 0;
  std::error_code ec;
  if (!f.data.empty()) std::filesystem::remove_all(f.data, ec);
}

void AtExit() {
  PrintTable();
  TearDown();
}

vtQueryStruct Para(uint64_t handle) { return vtQueryStruct{VTDL_QUERY_STRUCT_VERSION, 0, handle}; }

// Fills the cache file through a no-socket handle (its answers composed from
// responses the host fetched), then starts a query handle that reads it.
bool SetUpOnce() {
  Fixture& f = Shared();
  f.data = std::filesystem::temp_directory_path() /
           ("vt_hot_paths_hits_" + std::to_string(static_cast<long>(getpid())));
  std::filesystem::create_directories(f.data);
  const std::wstring data = f.data.wstring();

  uint64_t filler = 0;
  if (vtCreateHandle(VTDL_FILE, VTDL_NO_SOCKET, &filler) != VTDL_OK) return false;
  vtSetConfigString(filler, VTDL_CONFIG_KEY_DATA_PATH, data.c_str());
  vtSetConfigString(filler, VTDL_CONFIG_KEY_SERVER_HOST, L"127.0.0.1:9");
  if (vtStartService(filler) != VTDL_OK) return false;
  const vtQueryStruct fill_para = Para(filler);
  f.keys.resize(kKeys);
  for (int i = 0; i < kKeys; ++i) {
    f.digests.push_back(std::make_unique<uint8_t[]>(VTDL_DIGEST_SIZE));
    for (int b = 0; b < VTDL_DIGEST_SIZE; ++b)
      f.digests.back()[b] = static_cast<uint8_t>(i * 31 + b);
    // Version 1 keys, as the earlier cache-hit benchmark used: a path of
    // about 110 bytes.
    f.keys[i] = vtFileKeysV1{VTDL_FILE_KEYS_VERSION_1, static_cast<uint32_t>(i), 4096,          3,
                             f.digests.back().get(),   f.digests.back().get(),   "bench-engine"};
    vtHTTPRequestInfo* info = nullptr;
    if (vtComposeHTTPRequestInfo(&fill_para, &f.keys[i], f.input, sizeof f.input, &info) !=
        VTDL_OK) {
      return false;
    }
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
    const int32_t rc = vtComposeResultHandle(&fill_para, &response, &result);
    if (result) vtDeleteResult(result);
    if (rc != VTDL_OK) return false;
  }
  if (vtDeleteHandle(filler) != VTDL_OK) return false;  // writes the cache file

  if (vtCreateHandle(VTDL_FILE, VTDL_QUERY, &f.handle) != VTDL_OK) return false;
  vtSetConfigString(f.handle, VTDL_CONFIG_KEY_DATA_PATH, data.c_str());
  // Nothing listens there: a miss would fail at once instead of being a hit.
  vtSetConfigString(f.handle, VTDL_CONFIG_KEY_SERVER_HOST, L"127.0.0.1:9");
  vtSetConfigInteger(f.handle, VTDL_CONFIG_KEY_THREAD_COUNT, 5);
  if (vtStartService(f.handle) != VTDL_OK) return false;
  // What the table reads must be made before the handler is registered, so
  // that it is destroyed after the handler ran.
  (void)Records();
  std::atexit(AtExit);
  return true;
}

bool Ready() {
  static std::once_flag once;
  std::call_once(once, [] { Shared().ready = SetUpOnce(); });
  return Shared().ready;
}

// Rounds of all the runs: the table takes medians, so that a moment of
// noise on this shared machine moves one round, not the figure.
constexpr int kRounds = 5;

std::string RecordKey(const char* name, int threads, int round) {
  return std::string(name) + "/" + std::to_string(threads) + "/" + std::to_string(round);
}

RunRecord& Record(benchmark::State& state, const char* name, int round) {
  const std::string key = RecordKey(name, state.threads(), round);
  std::lock_guard<std::mutex> lock(g_records_mutex);
  auto& slot = Records()[key];
  if (!slot) slot = std::make_unique<RunRecord>();
  return *slot;
}

// Every thread adds its share; the run's rate is all iterations over the
// time from the first thread's start to the last one's end.
template <typename Body>
void Measure(benchmark::State& state, const char* name, int round, Body&& body) {
  RunRecord& record = Record(state, name, round);
  if (state.thread_index() == 0) {
    record.iterations = 0;
    record.first_start_ns = INT64_MAX;
    record.last_end_ns = 0;
    record.rate_sum_per_ms = 0;
  }
  int i = state.thread_index() * 37;
  int64_t start = 0;
  int64_t failures = 0;
  int64_t done = 0;
  // The loop's end waits for every thread, so each thread reads its own end
  // right after its last question.
  const int64_t last = static_cast<int64_t>(state.max_iterations);
  int64_t end = 0;
  for (auto _ : state) {
    if (done++ == 0) start = NowNs();
    if (!body(i++ % kKeys)) ++failures;
    if (done == last) end = NowNs();
  }
  if (end == 0) end = NowNs();
  int64_t seen = record.first_start_ns.load();
  while (start < seen && !record.first_start_ns.compare_exchange_weak(seen, start)) {
  }
  seen = record.last_end_ns.load();
  while (end > seen && !record.last_end_ns.compare_exchange_weak(seen, end)) {
  }
  record.iterations += done;
  if (end > start) record.rate_sum_per_ms += done * 1000000 / (end - start);
  if (failures) state.SkipWithError("a question was not answered from the cache");
  state.SetItemsProcessed(state.iterations());
}

void BM_LibraryCacheHit(benchmark::State& state, int round) {
  if (!Ready()) {
    state.SkipWithError("could not fill and start a query handle");
    return;
  }
  Fixture& f = Shared();
  const vtQueryStruct para = Para(f.handle);
  Measure(state, "library", round, [&](int k) {
    vtResultStruct* result = nullptr;
    const int32_t rc = vtQuery(&para, &f.keys[k], f.input, sizeof f.input, &result);
    const uint8_t* body = nullptr;
    int32_t size = 0;
    const bool ok = rc == VTDL_OK && vtGetResultBlob(result, &body, &size) == VTDL_OK &&
                    size == static_cast<int32_t>(kBody.size());
    benchmark::DoNotOptimize(body);
    if (result) vtDeleteResult(result);
    return ok;
  });
}

// The plain alternative: a locked map from the path to the body, returning a
// copy.
struct LockedMap {
  std::mutex mutex;
  std::unordered_map<std::string, std::vector<uint8_t>> map;
  std::vector<uint8_t> Find(const std::string& path) {
    std::lock_guard<std::mutex> lock(mutex);
    const auto it = map.find(path);
    return it == map.end() ? std::vector<uint8_t>{} : it->second;
  }
};

LockedMap& Map() {
  static LockedMap m;
  static std::once_flag filled;
  std::call_once(filled, [] {
    for (const std::string& path : Shared().paths) m.map[path].assign(kBody.begin(), kBody.end());
  });
  return m;
}

void BM_LockedMapHit(benchmark::State& state, int round) {
  if (!Ready()) {
    state.SkipWithError("could not fill and start a query handle");
    return;
  }
  const std::vector<std::string>& paths = Shared().paths;
  LockedMap& map = Map();
  Measure(state, "map", round, [&](int k) {
    std::vector<uint8_t> body = map.Find(paths[k]);
    benchmark::DoNotOptimize(body.data());
    return !body.empty();
  });
}

// Interleaved: each round runs every thread count, the map, then the library,
// so that the ratios and the scaling compare runs close in time.
void RegisterHitBenchmarks() {
  for (int round = 0; round < kRounds; ++round) {
    for (int threads : {1, 8, 16}) {
      benchmark::RegisterBenchmark("BM_LockedMapHit", BM_LockedMapHit, round)
          ->Threads(threads)
          ->UseRealTime()
          ->MinTime(0.2);
      benchmark::RegisterBenchmark("BM_LibraryCacheHit", BM_LibraryCacheHit, round)
          ->Threads(threads)
          ->UseRealTime()
          ->MinTime(0.2);
    }
  }
}

// The CPU of the whole process during one second in which nothing asks: the
// started query handle's 5 workers idle.
void BM_IdleHandleCpu(benchmark::State& state) {
  if (!Ready()) {
    state.SkipWithError("could not start a query handle");
    return;
  }
  double used_ms = 0;
  for (auto _ : state) {
    const double before = CpuSeconds();
    std::this_thread::sleep_for(std::chrono::seconds(1));
    used_ms = (CpuSeconds() - before) * 1000.0;
  }
  state.counters["cpu_ms_per_s"] = used_ms;
  g_idle_cpu_ms = used_ms;
}

const bool g_registered = [] {
  RegisterHitBenchmarks();
  benchmark::RegisterBenchmark("BM_IdleHandleCpu", BM_IdleHandleCpu)
      ->Iterations(1)
      ->Unit(benchmark::kMillisecond)
      ->UseRealTime();
  return true;
}();

double Median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const size_t n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

void PrintTable() {
  std::lock_guard<std::mutex> lock(g_records_mutex);
  // Hits a second of one round, 0 when it did not run.
  const auto rate = [&](const char* name, int threads, int round) {
    const auto it = Records().find(RecordKey(name, threads, round));
    if (it == Records().end()) return 0.0;
    const RunRecord& r = *it->second;
    const int64_t span = r.last_end_ns - r.first_start_ns;
    return span > 0 ? static_cast<double>(r.iterations) * 1e9 / static_cast<double>(span) : 0.0;
  };
  // The same as the sum of the threads' own rates.
  const auto summed = [&](const char* name, int threads, int round) {
    const auto it = Records().find(RecordKey(name, threads, round));
    return it == Records().end() ? 0.0 : static_cast<double>(it->second->rate_sum_per_ms) * 1e3;
  };
  // The median over the rounds of f(round), leaving out rounds that did not run.
  const auto median = [&](auto&& f) {
    std::vector<double> values;
    for (int round = 0; round < kRounds; ++round) {
      if (const double v = f(round); v > 0) values.push_back(v);
    }
    return Median(values);
  };
  const auto ratio = [](double a, double b) { return a > 0 && b > 0 ? a / b : 0.0; };
  if (median([&](int r) { return rate("library", 1, r); }) == 0 && g_idle_cpu_ms < 0) return;
  std::printf(
      "\ncache hits (library: vtQuery + vtGetResultBlob + vtDeleteResult on a started query "
      "handle;\n            map: std::unordered_map under a std::mutex returning a copy;\n"
      "            medians of %d interleaved rounds)\n",
      kRounds);
  std::printf("  threads  library hits/s   ns/hit/thread   map hits/s   library/map\n");
  for (int threads : {1, 8, 16}) {
    const double lib = median([&](int r) { return rate("library", threads, r); });
    const double map = median([&](int r) { return rate("map", threads, r); });
    const double pairs =
        median([&](int r) { return ratio(rate("library", threads, r), rate("map", threads, r)); });
    if (lib == 0 || map == 0) continue;
    std::printf("  %7d  %14.3g  %14.0f  %11.3g  %12.3f\n", threads, lib, 1e9 * threads / lib, map,
                pairs);
  }
  const double lib_scaling =
      median([&](int r) { return ratio(summed("library", 8, r), summed("library", 1, r)); });
  if (lib_scaling > 0) {
    std::printf(
        "  aggregate scaling 1 -> 8 threads (sum of the threads' rates): library %.2fx, map "
        "%.2fx\n",
        lib_scaling,
        median([&](int r) { return ratio(summed("map", 8, r), summed("map", 1, r)); }));
    std::printf(
        "  the same over the whole run (until its slowest thread ends): library %.2fx, map "
        "%.2fx\n",
        median([&](int r) { return ratio(rate("library", 8, r), rate("library", 1, r)); }),
        median([&](int r) { return ratio(rate("map", 8, r), rate("map", 1, r)); }));
  }
  if (g_idle_cpu_ms >= 0) {
    std::printf("idle started query handle, 5 workers: %.3f ms CPU in 1 s\n", g_idle_cpu_ms);
  }
  std::fflush(stdout);
}

}  // namespace
