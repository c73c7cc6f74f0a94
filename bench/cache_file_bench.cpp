// Writing and reading a cache file of 100,000 entries, next to two floors for
// the same bytes: one plain write, one plain read and a CRC-32 over them, and
// the same with the write flushed to the disk and renamed into place, as the
// cache's own write is.
#include <benchmark/benchmark.h>

#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "cache/vt_cache.h"
#include "platform/native_file_io.h"
#include "platform/process_info.h"

namespace {

using corvane::vantor::CacheCurrentTime;
using corvane::vantor::GlobalNamedLog;
using corvane::vantor::vtCache;

constexpr int32_t kEntries = 100000;
const std::wstring kFileName = L"vnr_file_cache.dat";

struct Fixture {
  std::filesystem::path folder;
  std::wstring wide_folder;
  std::vector<uint8_t> file_bytes;
  std::unique_ptr<vtCache> cache;

  Fixture() {
    folder = std::filesystem::temp_directory_path() /
             ("vantor_cache_bench_" + std::to_string(corvane::vantor::CurrentProcessId()));
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    wide_folder = folder.wstring();
    cache = std::make_unique<vtCache>(kEntries, GlobalNamedLog(), nullptr);
    cache->Init(kFileName, &wide_folder);
    std::mt19937 rng(1);
    const uint64_t base = static_cast<uint64_t>(CacheCurrentTime()) + 86400;
    for (int i = 0; i < kEntries; ++i) {
      char key[64];
      std::snprintf(key, sizeof key, "/vnr/file/v2/%08x%08x%08x", static_cast<unsigned>(rng()),
                    static_cast<unsigned>(rng()), static_cast<unsigned>(i));
      std::vector<uint8_t> value(64 + rng() % 128);
      for (auto& b : value) b = static_cast<uint8_t>(rng());
      cache->Insert(key, value.data(), static_cast<uint32_t>(value.size()), base + i / 8);
    }
    cache->WriteCache();
    std::FILE* f = std::fopen((folder / "vnr_file_cache.dat").string().c_str(), "rb");
    if (f) {
      std::fseek(f, 0, SEEK_END);
      file_bytes.resize(static_cast<size_t>(std::ftell(f)));
      std::fseek(f, 0, SEEK_SET);
      if (std::fread(file_bytes.data(), 1, file_bytes.size(), f) != file_bytes.size()) {
        file_bytes.clear();
      }
      std::fclose(f);
    }
  }
  ~Fixture() {
    cache.reset();
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
  }
};

Fixture& Shared() {
  static Fixture fixture;
  return fixture;
}

void BM_CacheFileWrite(benchmark::State& state) {
  Fixture& fx = Shared();
  for (auto _ : state) benchmark::DoNotOptimize(fx.cache->WriteCache());
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * fx.file_bytes.size()));
}

void BM_CacheFileRead(benchmark::State& state) {
  Fixture& fx = Shared();
  for (auto _ : state) {
    state.PauseTiming();
    auto cache = std::make_unique<vtCache>(kEntries, GlobalNamedLog(), nullptr);
    state.ResumeTiming();
    cache->Init(kFileName, &fx.wide_folder);
    state.PauseTiming();
    if (cache->GetCount() != static_cast<uint64_t>(kEntries)) state.SkipWithError("short read");
    cache.reset();  // writes the same file again, untimed
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * fx.file_bytes.size()));
}

// The floor: the same bytes written once, read once, and summed with crc32.
void BM_PlainWriteReadCrc(benchmark::State& state) {
  Fixture& fx = Shared();
  const std::string path = (fx.folder / "plain.dat").string();
  std::vector<uint8_t> back(fx.file_bytes.size());
  for (auto _ : state) {
    std::FILE* out = std::fopen(path.c_str(), "wb");
    std::fwrite(fx.file_bytes.data(), 1, fx.file_bytes.size(), out);
    std::fclose(out);
    std::FILE* in = std::fopen(path.c_str(), "rb");
    benchmark::DoNotOptimize(std::fread(back.data(), 1, back.size(), in));
    std::fclose(in);
    benchmark::DoNotOptimize(crc32_z(0, back.data(), back.size()));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * fx.file_bytes.size()));
}

// The same floor with the durability the cache writer adds: the new bytes
// reach the disk and replace the old file by a rename.
void BM_PlainDurableWriteReadCrc(benchmark::State& state) {
  using namespace corvane::vantor;
  Fixture& fx = Shared();
  const std::string temp = (fx.folder / "plain.dat.tmp").string();
  const std::string path = (fx.folder / "plain.dat").string();
  std::vector<uint8_t> back(fx.file_bytes.size());
  for (auto _ : state) {
    std::error_code error;
    size_t done = 0;
    OsFileHandle out = OsOpenFile(temp, OsOpenDisposition::kCreateAlways, &error);
    OsWriteAt(out, fx.file_bytes.data(), fx.file_bytes.size(), 0, &done, &error);
    OsFlushToDisk(out, &error);
    OsCloseFile(out);
    OsReplaceFile(temp, path, &error);
    OsFileHandle in = OsOpenFile(path, OsOpenDisposition::kOpenRead, &error);
    OsReadAt(in, back.data(), back.size(), 0, &done, &error);
    OsCloseFile(in);
    benchmark::DoNotOptimize(crc32_z(0, back.data(), back.size()));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * fx.file_bytes.size()));
}

// With --benchmark_repetitions, the fastest repetition is the figure least
// disturbed by other work on a shared machine.
double Fastest(const std::vector<double>& values) {
  return values.empty() ? 0.0 : *std::min_element(values.begin(), values.end());
}

BENCHMARK(BM_CacheFileWrite)->Unit(benchmark::kMillisecond)->ComputeStatistics("min", Fastest);
BENCHMARK(BM_CacheFileRead)->Unit(benchmark::kMillisecond)->ComputeStatistics("min", Fastest);
BENCHMARK(BM_PlainWriteReadCrc)->Unit(benchmark::kMillisecond)->ComputeStatistics("min", Fastest);
BENCHMARK(BM_PlainDurableWriteReadCrc)
    ->Unit(benchmark::kMillisecond)
    ->ComputeStatistics("min", Fastest);

// Prints the usual table, then the cache's write + read time against both
// floors, in wall-clock and in CPU time (the CPU figures hold steadier on a
// shared machine). The cache's write includes an fsync of the new file and a
// rename over the old one; only the durable floor does the same, the plain
// floor leaves its bytes in the page cache.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.error_occurred) continue;
      const std::string& name = run.run_name.function_name;
      // The fastest repetition when there are several, else the one run.
      if (run.run_type == Run::RT_Iteration) {
        if (!fastest_.count(name)) {
          times_[name] = {run.GetAdjustedRealTime(), run.GetAdjustedCPUTime()};
        }
      } else if (run.aggregate_name == "min") {
        fastest_.insert(name);
        times_[name] = {run.GetAdjustedRealTime(), run.GetAdjustedCPUTime()};
      }
    }
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    const auto have = [this](const char* name) { return times_.count(name) != 0; };
    if (!have("BM_CacheFileWrite") || !have("BM_CacheFileRead")) return;
    const Times write = times_["BM_CacheFileWrite"];
    const Times read = times_["BM_CacheFileRead"];
    const Times cache = {write.wall + read.wall, write.cpu + read.cpu};
    std::printf(
        "cache file (%zu bytes, %d entries), write (with fsync + rename) + read: "
        "%.2f ms wall, %.2f ms CPU\n",
        Shared().file_bytes.size(), kEntries, cache.wall, cache.cpu);
    const auto compare = [&cache](const char* what, const Times& floor) {
      std::printf("%s: %.2f ms wall, %.2f ms CPU; ratio %.2f wall, %.2f CPU (goal: at most 3)\n",
                  what, floor.wall, floor.cpu, floor.wall > 0 ? cache.wall / floor.wall : 0.0,
                  floor.cpu > 0 ? cache.cpu / floor.cpu : 0.0);
    };
    if (have("BM_PlainWriteReadCrc")) {
      compare("plain floor, write + read + crc32, no fsync", times_["BM_PlainWriteReadCrc"]);
    }
    if (have("BM_PlainDurableWriteReadCrc")) {
      compare("durable floor, write + fsync + rename + read + crc32",
              times_["BM_PlainDurableWriteReadCrc"]);
    }
  }

 private:
  struct Times {
    double wall = 0;
    double cpu = 0;
  };
  std::map<std::string, Times> times_;
  std::set<std::string> fastest_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
