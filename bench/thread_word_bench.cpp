// A read of a per-thread word: the platform's ThreadWord (and the thread's
// slot through it) next to a plain thread_local. On Linux the two are the
// same code; with mingw-w64 thread_local is emulated and ThreadWord is a
// TLS slot of the system.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "platform/thread_slot.h"
#include "platform/thread_word.h"

namespace {

constinit thread_local uintptr_t t_plain = 0;

struct BenchTag;
using BenchWord = corvane::vantor::ThreadWord<BenchTag>;

[[gnu::noinline]] uintptr_t ReadPlain() {
  uintptr_t v = t_plain;
  if (v == 0) t_plain = v = 3;
  return v;
}

[[gnu::noinline]] uintptr_t ReadWord() {
  uintptr_t v = BenchWord::Get();
  if (v == 0) BenchWord::Set(v = 3);
  return v;
}

void BM_PlainThreadLocal(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(ReadPlain());
}
BENCHMARK(BM_PlainThreadLocal);

void BM_ThreadWord(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(ReadWord());
}
BENCHMARK(BM_ThreadWord);

void BM_ThreadSlot(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(corvane::vantor::ThreadSlot());
}
BENCHMARK(BM_ThreadSlot);

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& r : runs) {
      if (r.run_type == Run::RT_Iteration) times_[r.benchmark_name()] = r.GetAdjustedRealTime();
    }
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
  const auto word = reporter.times_.find("BM_ThreadWord");
  const auto plain = reporter.times_.find("BM_PlainThreadLocal");
  if (word != reporter.times_.end() && plain != reporter.times_.end() && plain->second > 0) {
    std::printf("thread word / plain thread_local: %.2fx (%.2f ns vs %.2f ns)\n",
                word->second / plain->second, word->second, plain->second);
  }
  return 0;
}
