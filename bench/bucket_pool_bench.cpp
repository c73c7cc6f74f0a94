// The bucket pool under contention: taking and releasing a bucket, a whole
// question cycle, and joining a question already in flight, with 1, 8 and 32
// threads on a pool of 100 buckets. Each operation is timed on its own; after
// the runs a table gives p50, p99 and the worst case per thread count beside
// the uncontended (one-thread) run, and how many operations reached the
// pool's 100 ms pause for a full pool (none should: the pool never runs out).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common/krd_status.h"
#include "logging/log.h"
#include "pipeline/bucket_manager.h"

namespace {

using corvane::vantor::BucketManager;
using corvane::vantor::BucketResult;
using corvane::vantor::BucketTicket;
using corvane::vantor::CCNamedLog;
using corvane::vantor::QUERY_INFO;
namespace vt = corvane::vantor;

constexpr uint64_t kPoolSize = 100;
constexpr int64_t kIterationsPerThread = 20000;
constexpr double kPauseNs = 100e6;

enum Kind { kTakeRelease, kQuestionCycle, kJoinDuplicate };
const char* const kKindNames[] = {"take+release", "question cycle", "join duplicate"};

struct Figures {
  double p50_ns = 0, p99_ns = 0, max_ns = 0;
  size_t ops = 0, slow = 0, paused = 0, failures = 0;
};

std::unique_ptr<BucketManager> g_pool;
BucketTicket g_in_flight;  // the question the joins find in flight
std::mutex g_mu;
std::vector<double> g_samples;                     // guarded by g_mu
size_t g_failures = 0;                             // guarded by g_mu
std::map<std::pair<int, int>, Figures> g_figures;  // (kind, threads)

QUERY_INFO Question(const std::string& uri) {
  QUERY_INFO q;
  q.uri = uri;
  q.body.assign(64, 0x5a);
  q.body_size = 64;
  q.engine_name = "bench";
  return q;
}

BucketResult Ok() {
  BucketResult r;
  r.curl_code = 0;
  r.status_code = 200;
  return r;
}

template <Kind K>
void Setup(const benchmark::State&) {
  g_pool =
      std::make_unique<BucketManager>(std::make_shared<CCNamedLog>(nullptr, L"BNCH"), kPoolSize);
  if (K != kTakeRelease) g_pool->InitCache(1000, nullptr, L"", L"");
  if (K == kJoinDuplicate) g_pool->Query(Question("vnr/bench/in-flight"), &g_in_flight);
  std::lock_guard<std::mutex> lock(g_mu);
  g_samples.clear();
  g_failures = 0;
}

template <Kind K>
void Teardown(const benchmark::State& state) {
  std::vector<double> samples;
  size_t failures;
  {
    std::lock_guard<std::mutex> lock(g_mu);
    samples.swap(g_samples);
    failures = g_failures;
  }
  const uint64_t paused = g_pool->FullPauseCount();
  g_in_flight.Release();
  g_pool.reset();
  if (samples.empty()) return;
  std::sort(samples.begin(), samples.end());
  Figures f;
  f.ops = samples.size();
  f.p50_ns = samples[samples.size() / 2];
  f.p99_ns = samples[std::min(samples.size() - 1, samples.size() * 99 / 100)];
  f.max_ns = samples.back();
  f.slow = static_cast<size_t>(samples.end() -
                               std::lower_bound(samples.begin(), samples.end(), kPauseNs));
  f.paused = paused;
  f.failures = failures;
  g_figures[{K, state.threads()}] = f;
}

// One operation of kind K; false when the pool refused it.
template <Kind K>
bool RunOnce(BucketManager& pool, const QUERY_INFO& question, const std::string& uri) {
  BucketTicket ticket;
  if constexpr (K == kTakeRelease) {
    if (pool.SetResultToNewBucket(uri, {}, Ok(), 0, &ticket) != vt::KRD_OK) return false;
    ticket.Release();
    return true;
  } else if constexpr (K == kQuestionCycle) {
    const vt::KRDStatus rc = pool.Query(vt::QUERY_INFO(question), &ticket);
    if (rc != vt::KRD_OK && rc != vt::KRD_BM_DUPLICATE) return false;
    // Act as a worker for what is queued (maybe other threads' questions).
    // Up to two pops: a pop that found the queue empty leaves a question for
    // later, and the queue must not grow without bound.
    for (int pops = 0; pops < 2; ++pops) {
      uint64_t popped = 0;
      const vt::KRDStatus popped_rc = pool.GetNewQuery(&popped, nullptr);
      if (popped_rc == vt::KRD_EMPTY_ERROR) break;
      if (popped_rc == vt::KRD_OK) pool.CheckAndSetResult(popped, {}, Ok(), 0, false);
    }
    ticket.Release();
    return true;
  } else {
    if (pool.Query(vt::QUERY_INFO(question), &ticket) != vt::KRD_BM_DUPLICATE) return false;
    ticket.Release();
    return true;
  }
}

template <Kind K>
void BM_Pool(benchmark::State& state) {
  const std::string uri = K == kJoinDuplicate
                              ? std::string("vnr/bench/in-flight")
                              : "vnr/bench/thread/" + std::to_string(state.thread_index());
  const QUERY_INFO question = Question(uri);
  std::vector<double> samples;
  samples.reserve(static_cast<size_t>(kIterationsPerThread));
  size_t failures = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    const bool ok = RunOnce<K>(*g_pool, question, uri);
    const auto end = std::chrono::steady_clock::now();
    samples.push_back(std::chrono::duration<double, std::nano>(end - start).count());
    failures += !ok;
  }
  std::lock_guard<std::mutex> lock(g_mu);
  g_samples.insert(g_samples.end(), samples.begin(), samples.end());
  g_failures += failures;
}

#define POOL_BENCH(kind, name)           \
  BENCHMARK(BM_Pool<kind>)               \
      ->Name(name)                       \
      ->Setup(Setup<kind>)               \
      ->Teardown(Teardown<kind>)         \
      ->Iterations(kIterationsPerThread) \
      ->Threads(1)                       \
      ->Threads(8)                       \
      ->Threads(32)                      \
      ->UseRealTime()

POOL_BENCH(kTakeRelease, "BM_TakeRelease");
POOL_BENCH(kQuestionCycle, "BM_QuestionCycle");
POOL_BENCH(kJoinDuplicate, "BM_JoinDuplicate");

void PrintTable() {
  std::printf("\nPer-operation latency on a pool of %llu buckets (microseconds)\n",
              static_cast<unsigned long long>(kPoolSize));
  std::printf("%-16s %7s %9s %9s %10s %10s %8s %8s %8s\n", "operation", "threads", "p50", "p99",
              "max", "p99 vs 1T", ">=100ms", "pauses", "refused");
  bool p99_ok = true;
  for (int kind = kTakeRelease; kind <= kJoinDuplicate; ++kind) {
    auto base = g_figures.find({kind, 1});
    for (int threads : {1, 8, 32}) {
      auto it = g_figures.find({kind, threads});
      if (it == g_figures.end()) continue;
      const Figures& f = it->second;
      const double ratio =
          base != g_figures.end() && base->second.p99_ns > 0 ? f.p99_ns / base->second.p99_ns : 0.0;
      std::printf("%-16s %7d %9.2f %9.2f %10.2f %9.1fx %8zu %8zu %8zu\n", kKindNames[kind], threads,
                  f.p50_ns / 1e3, f.p99_ns / 1e3, f.max_ns / 1e3, ratio, f.slow, f.paused,
                  f.failures);
      if (kind == kTakeRelease && threads == 32 && f.p99_ns >= 50e3) p99_ok = false;
    }
  }
  std::printf("take+release p99 with 32 threads under 50 us: %s\n", p99_ok ? "yes" : "NO");
  std::printf(
      ">=100ms: operations that took 100 ms or more (scheduling stalls included);\n"
      "pauses: the pool's own 100 ms waits for a free bucket.\n");
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  PrintTable();
  return 0;
}
