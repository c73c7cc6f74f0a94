// The question path of bench_hot_paths: vtQuery on unique keys beside plain
// libcurl against one nginx over TLS with keep-alive on loopback, at 1 to 64
// host threads with as many connections and at 32 threads over 5
// connections, in interleaved pairs of batches (library, plain; then plain,
// library ...) so that the machine's load weighs on both alike. Each pair
// gives a throughput ratio and a CPU ratio; the medians over the pairs are
// printed with throughput, p50, p99 and process CPU per question of both,
// then the system calls, futex calls and context switches a question costs
// on each side (process_counters.h says how they are counted).
//
// Beside it: 100 concurrent identical questions and the server requests they
// cause (one per round), the time vtDeleteHandle takes on an idle started
// handle, and the CPU such a handle uses in one second.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include "fixtures/nginx_server.h"
#include "fixtures/ref_server.h"
#include "process_counters.h"
#include "query_bench_support.h"
#include "support/temp_folder.h"
#include "vantorlib.h"

namespace {

using namespace vt_bench;
using corvane::vantor::fixtures::NginxOptions;
using corvane::vantor::fixtures::NginxServer;
using corvane::vantor::fixtures::RefServer;
using corvane::vantor::fixtures::RefServerOptions;
using corvane::vantor::support::TempFolder;

constexpr int kPerThreadBatch = 150;  // questions per thread and batch
constexpr size_t kInputSize = 512;

// The servers, started on first use and stopped at exit.
struct Servers {
  Servers() {
    curl_global_init(CURL_GLOBAL_ALL);
    const auto n = nginx.Start();
    if (!n.ok) std::fprintf(stderr, "nginx did not start: %s\n", n.message.c_str());
    const auto r = ref.Start();
    if (!r.ok) std::fprintf(stderr, "refserver did not start: %s\n", r.message.c_str());
    ok = n.ok && r.ok;
  }
  ~Servers() {
    ref.Stop();
    nginx.Stop();
  }
  std::string nginx_host() const { return "127.0.0.1:" + std::to_string(nginx.https_port()); }

  NginxServer nginx{NginxOptions{.body = "verdict=clean", .max_age = -1}};
  RefServer ref{RefServerOptions{.tls = true}};
  TempFolder data{"vt-hot-paths-"};
  bool ok = false;
};

Servers* TheServers(benchmark::State& state) {
  static Servers servers;
  if (!servers.ok) {
    state.SkipWithError("a server did not start");
    return nullptr;
  }
  return &servers;
}

const std::string& Input() {
  static const std::string input = MakeQueryInput(kInputSize);
  return input;
}

std::atomic<uint64_t> g_next_key{1};

double Median(std::vector<double> values) { return values.empty() ? 0 : Percentile(values, 0.5); }

// The kernel's share of one question on each side, from one counted batch
// of each after the timed ones (the syscall tracepoints that count them cost
// a little on every call, so no timed batch runs under them).
struct KernelShare {
  KernelCounts library, plain;
  double questions = 0;
};

double PerQuestion(uint64_t count, double questions) {
  return questions > 0 ? static_cast<double>(count) / questions : 0;
}

void PrintKernelShare(const KernelShare& k) {
  const double n = k.questions;
  if (!k.library.switches_counted || !k.plain.switches_counted) {
    std::printf("  per question: nothing counted on this system\n");
    return;
  }
  if (k.library.calls_counted && k.plain.calls_counted) {
    std::printf(
        "  per question, vtQuery / plain: system calls %.1f / %.1f, futex calls %.2f / %.2f; ",
        PerQuestion(k.library.syscalls, n), PerQuestion(k.plain.syscalls, n),
        PerQuestion(k.library.futex_calls, n), PerQuestion(k.plain.futex_calls, n));
  } else {
    std::printf(
        "  per question, vtQuery / plain: system calls not counted (no syscall tracepoints, or no "
        "right to count them); ");
  }
  std::printf(
      "context switches %.2f / %.2f (voluntary %.2f / %.2f, involuntary %.2f / %.2f)\n",
      PerQuestion(k.library.voluntary_switches + k.library.involuntary_switches, n),
      PerQuestion(k.plain.voluntary_switches + k.plain.involuntary_switches, n),
      PerQuestion(k.library.voluntary_switches, n), PerQuestion(k.plain.voluntary_switches, n),
      PerQuestion(k.library.involuntary_switches, n), PerQuestion(k.plain.involuntary_switches, n));
}

// range(0): host threads T; range(1): connections W (ThreadCount). The plain
// side has W connections too: one client per thread when W = T, otherwise T
// threads share W clients, a thread waiting in line for a free one.
void BM_QueryVsPlainCurl(benchmark::State& state) {
  Servers* servers = TheServers(state);
  if (!servers) return;
  const int threads = static_cast<int>(state.range(0));
  const int connections = static_cast<int>(state.range(1));
  const std::string host = servers->nginx_host();
  const std::string ca_file = servers->nginx.ca_file();
  QueryHandle handle(host, ca_file, servers->data.path().string(), connections,
                     std::max(100, 2 * threads + 1));
  if (!handle.ok()) {
    state.SkipWithError("the query handle did not start");
    return;
  }
  std::vector<std::unique_ptr<PlainClient>> plain;
  std::unique_ptr<PlainClientPool> shared;
  if (connections < threads) {
    shared = std::make_unique<PlainClientPool>(connections, "https://" + host, ca_file);
  } else {
    for (int t = 0; t < threads; ++t)
      plain.push_back(std::make_unique<PlainClient>("https://" + host, ca_file));
  }
  auto library_call = [&](int) {
    int32_t http = 0;
    return handle.Ask(g_next_key.fetch_add(1), Input(), &http) == VTDL_OK && http == 200;
  };
  auto plain_call = [&](int t) {
    const uint64_t key = g_next_key.fetch_add(1);
    return (shared ? shared->Post(key, Input())
                   : plain[static_cast<size_t>(t)]->Post(key, Input())) == 200;
  };

  // Warm up: every connection of both sides is open.
  double ignored = 0;
  std::vector<double> ignored_samples;
  if (!Phase(threads, 20, library_call, &ignored, &ignored_samples) ||
      !Phase(threads, 20, plain_call, &ignored, &ignored_samples)) {
    state.SkipWithError("a warm-up request failed");
    return;
  }

  const double per_batch = static_cast<double>(threads) * kPerThreadBatch;
  double library_seconds = 0, plain_seconds = 0, library_cpu = 0, plain_cpu = 0;
  std::vector<double> library_latency, plain_latency, pair_ratio, pair_cpu_ratio;
  bool library_first = true;
  for (auto _ : state) {
    double ls = 0, ps = 0, lc = 0, pc = 0;
    bool ok = true;
    for (int round = 0; round < 2 && ok; ++round) {
      if ((round == 0) == library_first) {
        ok = Phase(threads, kPerThreadBatch, library_call, &ls, &library_latency, &lc);
      } else {
        ok = Phase(threads, kPerThreadBatch, plain_call, &ps, &plain_latency, &pc);
      }
    }
    library_first = !library_first;
    if (!ok) {
      state.SkipWithError("a request failed");
      return;
    }
    library_seconds += ls;
    plain_seconds += ps;
    library_cpu += lc;
    plain_cpu += pc;
    pair_ratio.push_back(ps / ls);
    pair_cpu_ratio.push_back(lc / std::max(pc, 1.0));
  }
  KernelShare kernel;
  {
    KernelCounter counter;
    const KernelCounts k0 = counter.Read();
    const bool lok = Phase(threads, kPerThreadBatch, library_call, &ignored, &ignored_samples);
    const KernelCounts k1 = counter.Read();
    const bool pok = Phase(threads, kPerThreadBatch, plain_call, &ignored, &ignored_samples);
    const KernelCounts k2 = counter.Read();
    if (!lok || !pok) {
      state.SkipWithError("a counted request failed");
      return;
    }
    kernel = KernelShare{k1 - k0, k2 - k1, per_batch};
  }
  const double n = static_cast<double>(state.iterations()) * per_batch;
  if (library_seconds <= 0 || plain_seconds <= 0) return;
  const double ratio = Median(pair_ratio), cpu_ratio = Median(pair_cpu_ratio);
  const double lp50 = Percentile(library_latency, 0.50), lp99 = Percentile(library_latency, 0.99);
  const double pp50 = Percentile(plain_latency, 0.50), pp99 = Percentile(plain_latency, 0.99);
  state.counters["vtQuery_q/s"] = n / library_seconds;
  state.counters["plain_q/s"] = n / plain_seconds;
  state.counters["ratio"] = ratio;
  state.counters["vtQuery_cpu_us/q"] = library_cpu / n;
  state.counters["plain_cpu_us/q"] = plain_cpu / n;
  state.counters["cpu_ratio"] = cpu_ratio;
  state.counters["vtQuery_p50_us"] = lp50;
  state.counters["vtQuery_p99_us"] = lp99;
  state.counters["plain_p50_us"] = pp50;
  state.counters["plain_p99_us"] = pp99;
  state.counters["p99_ratio"] = lp99 / std::max(pp99, 1.0);
  if (kernel.library.calls_counted && kernel.plain.calls_counted) {
    state.counters["vtQuery_syscalls/q"] = PerQuestion(kernel.library.syscalls, per_batch);
    state.counters["plain_syscalls/q"] = PerQuestion(kernel.plain.syscalls, per_batch);
    state.counters["vtQuery_futex/q"] = PerQuestion(kernel.library.futex_calls, per_batch);
    state.counters["plain_futex/q"] = PerQuestion(kernel.plain.futex_calls, per_batch);
  }
  state.counters["vtQuery_cs/q"] = PerQuestion(
      kernel.library.voluntary_switches + kernel.library.involuntary_switches, per_batch);
  state.counters["plain_cs/q"] =
      PerQuestion(kernel.plain.voluntary_switches + kernel.plain.involuntary_switches, per_batch);
  // The goals: as plain libcurl costs, within a margin that narrows from
  // few to many threads; callers beyond the connections a little more.
  const double cpu_goal = connections < threads ? 1.3 : threads >= 16 ? 1.2 : 1.3;
  const double p99_goal = threads >= 64 ? 150 : 1000;
  char shape[64];
  if (connections < threads) {
    std::snprintf(shape, sizeof shape, "%d threads over %d connections", threads, connections);
  } else {
    std::snprintf(shape, sizeof shape, "%d threads", threads);
  }
  std::printf(
      "questions, %s: vtQuery %.0f q/s, plain %.0f q/s, ratio %.3f (median of %zu pairs, goal >= "
      "0.9); CPU %.1f / %.1f us a question, ratio %.2f (goal <= %.1f); p50 %.0f / %.0f us; p99 "
      "%.0f / %.0f us, ratio %.2f, difference %.0f us (goal <= %.0f)\n",
      shape, n / library_seconds, n / plain_seconds, ratio, pair_ratio.size(), library_cpu / n,
      plain_cpu / n, cpu_ratio, cpu_goal, lp50, pp50, lp99, pp99, lp99 / std::max(pp99, 1.0),
      lp99 - pp99, p99_goal);
  PrintKernelShare(kernel);
}

// {host threads, connections}: as many connections as threads from 1 to 64,
// and more threads than the default five connections.
BENCHMARK(BM_QueryVsPlainCurl)
    ->ArgNames({"threads", "connections"})
    ->Args({1, 1})
    ->Args({4, 4})
    ->Args({8, 8})
    ->Args({16, 16})
    ->Args({32, 32})
    ->Args({64, 64})
    ->Args({32, 5})
    ->Iterations(9)
    ->UseRealTime();

void BM_IdenticalQuestions(benchmark::State& state) {
  Servers* servers = TheServers(state);
  if (!servers) return;
  IdenticalQuestions(state, servers->ref, servers->data.path().string(), Input());
  std::printf(
      "identical questions: %.0f asked at once, %.0f answered, %.2f server requests per 100 (goal "
      "1)\n",
      state.counters["questions"].value / static_cast<double>(state.iterations()),
      state.counters["answered"].value / static_cast<double>(state.iterations()),
      state.counters["requests_per_round"].value);
}

BENCHMARK(BM_IdenticalQuestions)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);

// A started handle with 5 workers that has answered one question and then
// sat idle: the CPU it uses in one second, and how long deleting it takes.
void BM_IdleHandle(benchmark::State& state) {
  Servers* servers = TheServers(state);
  if (!servers) return;
  std::vector<double> delete_ms, idle_cpu_us;
  for (auto _ : state) {
    QueryHandle handle(servers->nginx_host(), servers->nginx.ca_file(), servers->data.path(), 5,
                       100);
    int32_t http = 0;
    if (!handle.ok() || handle.Ask(g_next_key.fetch_add(1), Input(), &http) != VTDL_OK) {
      state.SkipWithError("the query handle did not answer");
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));  // the answer's tail settles
    const double cpu0 = ProcessCpuMicros();
    std::this_thread::sleep_for(std::chrono::seconds(1));
    idle_cpu_us.push_back(ProcessCpuMicros() - cpu0);
    const auto start = Clock::now();
    handle.Delete();
    delete_ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  const double worst_delete = *std::max_element(delete_ms.begin(), delete_ms.end());
  state.counters["idle_cpu_us/s"] = Median(idle_cpu_us);
  state.counters["delete_ms_max"] = worst_delete;
  std::printf(
      "idle started handle, 5 workers: %.0f us CPU in one second (goal < 1000); delete %.1f ms at "
      "most "
      "(goal < 50)\n",
      Median(idle_cpu_us), worst_delete);
}

BENCHMARK(BM_IdleHandle)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
