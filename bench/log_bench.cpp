// Cost of log calls: suppressed, without destination, and written to the log
// file, next to a plain fwrite of the same bytes.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>

#include "logging/cc_log.h"
#include "logging/log.h"
#include "logging/log_line.h"
#include "platform/process_info.h"

namespace {

namespace fs = std::filesystem;
using corvane::vantor::CCLog;
using corvane::vantor::CCNamedLog;
using corvane::vantor::GlobalNamedLog;

// The static local runs the lambda once, so every caller gets the same folder and the directory is
// created on first use. The process id in its name keeps benchmark processes running at the same
// time apart.
fs::path BenchFolder() {
  static const fs::path dir = [] {
    fs::path d = fs::temp_directory_path() /
                 ("vtlog_bench_" + std::to_string(corvane::vantor::CurrentProcessId()));
    fs::create_directories(d);
    return d;
  }();
  return dir;
}

// Each name gets its own subfolder, so the logs of different benchmarks don't mix.
std::shared_ptr<CCLog> MakeLog(int level, const std::string& name) {
  const fs::path folder = BenchFolder() / name;
  fs::create_directories(folder);
  const fs::path ini = folder / "vantorlib_log.ini";
  // The stream is a temporary that closes at the end of this statement, so the settings are
  // written out before the path goes to CCLog.
  std::ofstream(ini) << "[OZCOMMONLOGGING]\nLogEnable=1\nLogLevel=" << level
                     << "\nLogFileSize=4096\nLogFolderPath=" << folder.string() << "\n";
  return std::make_shared<CCLog>(ini.wstring(), true);
}

void BM_SuppressedLog(benchmark::State& state) {
  auto named = std::make_shared<CCNamedLog>(MakeLog(3, "suppressed"), L"FILE");
  int64_t i = 0;
  for (auto _ : state) {
    VT_LOG(named, corvane::vantor::VT_DEBUG, "Suppressed {0} {1}", i, true);
    benchmark::DoNotOptimize(++i);
  }
}
BENCHMARK(BM_SuppressedLog);

void BM_SuppressedGlobalLog(benchmark::State& state) {
  int64_t i = 0;
  for (auto _ : state) {
    // GlobalNamedLog() is called inside the loop, so its cost is part of the measured time; the
    // benchmark above makes its log before timing starts.
    VT_LOG(GlobalNamedLog(), corvane::vantor::VT_DEBUG, "Suppressed {0}", i);
    benchmark::DoNotOptimize(++i);
  }
}
BENCHMARK(BM_SuppressedGlobalLog);

void BM_NoDestination(benchmark::State& state) {
  auto named = std::make_shared<CCNamedLog>(std::make_shared<CCLog>(L"", true), L"FILE");
  int64_t i = 0;
  for (auto _ : state) {
    VT_LOG(named, corvane::vantor::VT_FATAL, "Nowhere {0}", i);
    benchmark::DoNotOptimize(++i);
  }
}
BENCHMARK(BM_NoDestination);

constexpr const char* kMessage = "Query uri {0} answered with status {1}, max-age {2}";

void BM_WrittenLine(benchmark::State& state) {
  // The CCLog is kept in its own variable because the flush and the file path after the loop are
  // asked of it, not of the named log.
  auto log = MakeLog(0, "written");
  auto named = std::make_shared<CCNamedLog>(log, L"FILE");
  int64_t i = 0;
  for (auto _ : state) {
    VT_LOG(named, corvane::vantor::VT_INFO, kMessage, "/vnr/file/v2/abcdef0123456789", 200, i);
    ++i;
  }
  // Flush before asking for the size, which is taken from the file on disk.
  log->Flush(0);
  state.SetBytesProcessed(static_cast<int64_t>(fs::file_size(log->log_file_path())));
}
BENCHMARK(BM_WrittenLine);

// The same line bytes, composed once, appended with fwrite.
void BM_PlainFwrite(benchmark::State& state) {
  const fs::path path = BenchFolder() / "plain.log";
  std::FILE* f = std::fopen(path.string().c_str(), "a");
  std::string line;
  corvane::vantor::LogTimeStamp stamp;
  corvane::vantor::MakeLogTimeStamp(stamp);
  corvane::vantor::LogLineFields fields;
  fields.stamp = stamp.view();
  fields.pid = corvane::vantor::CurrentProcessId();
  fields.tid = static_cast<int64_t>(corvane::vantor::CurrentThreadId());
  fields.tag = "FILE";
  fields.level = 2;
  fields.file = "log_bench.cpp";
  fields.line = 90;
  fields.function = "{anonymous}::BM_WrittenLine";
  // The last argument stays at five digits, while BM_WrittenLine passes its growing counter: at i
  // = 7 its message is four characters shorter than this one.
  const std::string message =
      corvane::vantor::FormatLogMessage(kMessage, "/vnr/file/v2/abcdef0123456789", 200, 12345);
  fields.message = message;
  corvane::vantor::ComposeLogLine(fields, line);
  for (auto _ : state) {
    // fwrite goes through the stdio buffer, so most calls only copy bytes; what is left at the end
    // is written by fclose, outside the timing.
    benchmark::DoNotOptimize(std::fwrite(line.data(), 1, line.size(), f));
  }
  std::fclose(f);
}
BENCHMARK(BM_PlainFwrite);

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& r : runs) {
      // Aggregate rows such as mean or median are skipped. A name reported more than once keeps
      // its last time.
      if (r.run_type == Run::RT_Iteration) times_[r.benchmark_name()] = r.GetAdjustedRealTime();
    }
    // Without this call the usual console table would not be printed.
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> times_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  const auto written = reporter.times_.find("BM_WrittenLine");
  const auto plain = reporter.times_.find("BM_PlainFwrite");
  // A benchmark filter can leave either one out, and then no ratio is printed. With 500 ns against
  // 50 ns the line shows 10.0x.
  if (written != reporter.times_.end() && plain != reporter.times_.end() && plain->second > 0) {
    std::printf("written line / plain fwrite of the same bytes: %.1fx (%.0f ns vs %.0f ns)\n",
                written->second / plain->second, written->second, plain->second);
  }
  std::error_code ec;
  // The error_code overload keeps a failed removal from throwing, so the exit code stays 0.
  fs::remove_all(BenchFolder(), ec);
  return 0;
}
