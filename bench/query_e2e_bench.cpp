// Questions through vtQuery against nginx on loopback over TLS with
// keep-alive, side by side with plain libcurl: N host threads ask unique keys
// through one query handle with N worker threads, and N plain threads post
// the same compressed bodies with easy handles of their own. Both run in
// alternating batches, so a change in the machine's load hits both alike.
//
// Prints the throughput of both, their ratio (library / plain; 1 = as fast),
// and the p50 and p99 latency of one question or one request, once against
// nginx answering at once and once against refserver answering after 2 ms
// (the library's cost per question is fixed, so it weighs less against a
// slower service). Beside them,
// 100 concurrent identical questions against refserver (a slow answer) and
// the number of requests the server saw for them.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <zlib.h>

#include "fixtures/nginx_server.h"
#include "fixtures/ref_server.h"
#include "query_bench_support.h"
#include "support/temp_folder.h"
#include "vantorlib.h"

namespace {

using namespace vt_bench;

using corvane::vantor::fixtures::NginxOptions;
using corvane::vantor::fixtures::NginxServer;
using corvane::vantor::fixtures::RefRule;
using corvane::vantor::fixtures::RefServer;
using corvane::vantor::fixtures::RefServerOptions;
using corvane::vantor::support::TempFolder;

constexpr int kPerThreadBatch = 40;  // questions per thread and batch
constexpr int kSlowAnswerMs = 2;

NginxServer* g_nginx = nullptr;
RefServer* g_ref = nullptr;
TempFolder* g_data = nullptr;
std::atomic<uint64_t> g_next_key{1};

// A 2 KiB request input.
const std::string& QueryInput() {
  static const std::string input = MakeQueryInput(2048);
  return input;
}

// range(0): host threads (and workers); range(1): 0 = nginx answering at
// once, 1 = refserver answering after kSlowAnswerMs, like a distant service.
void BM_QueryVsPlainCurl(benchmark::State& state) {
  const int threads = static_cast<int>(state.range(0));
  const bool slow = state.range(1) != 0;
  const std::string host =
      "127.0.0.1:" + std::to_string(slow ? g_ref->port() : g_nginx->https_port());
  const std::string ca_file = slow ? g_ref->ca_file() : g_nginx->ca_file();
  QueryHandle handle(host, ca_file, g_data->path(), threads, std::max(100, 2 * threads + 1));
  if (!handle.ok()) {
    state.SkipWithError("the query handle did not start");
    return;
  }
  std::vector<std::unique_ptr<PlainClient>> plain;
  for (int t = 0; t < threads; ++t) {
    plain.push_back(std::make_unique<PlainClient>("https://" + host, ca_file));
  }
  auto library_call = [&](int) {
    int32_t http = 0;
    return handle.Ask(g_next_key.fetch_add(1), QueryInput(), &http) == VTDL_OK && http == 200;
  };
  auto plain_call = [&](int t) {
    return plain[static_cast<size_t>(t)]->Post(g_next_key.fetch_add(1), QueryInput()) == 200;
  };

  // Warm up: every worker and every plain handle has its connection.
  double ignored = 0;
  std::vector<double> ignored_samples;
  if (!Phase(threads, 10, library_call, &ignored, &ignored_samples) ||
      !Phase(threads, 10, plain_call, &ignored, &ignored_samples)) {
    state.SkipWithError("a warm-up request failed");
    return;
  }

  double library_seconds = 0, plain_seconds = 0;
  std::vector<double> library_latency, plain_latency;
  bool library_first = true;
  for (auto _ : state) {
    bool ok = true;
    for (int round = 0; round < 2 && ok; ++round) {
      if ((round == 0) == library_first) {
        ok = Phase(threads, kPerThreadBatch, library_call, &library_seconds, &library_latency);
      } else {
        ok = Phase(threads, kPerThreadBatch, plain_call, &plain_seconds, &plain_latency);
      }
    }
    library_first = !library_first;
    if (!ok) {
      state.SkipWithError("a request failed");
      break;
    }
  }
  const double n = static_cast<double>(state.iterations()) * threads * kPerThreadBatch;
  if (library_seconds <= 0 || plain_seconds <= 0) return;
  state.counters["vtQuery_q/s"] = n / library_seconds;
  state.counters["plain_q/s"] = n / plain_seconds;
  state.counters["ratio"] = plain_seconds / library_seconds;
  state.counters["vtQuery_p50_us"] = Percentile(library_latency, 0.50);
  state.counters["vtQuery_p99_us"] = Percentile(library_latency, 0.99);
  state.counters["plain_p50_us"] = Percentile(plain_latency, 0.50);
  state.counters["plain_p99_us"] = Percentile(plain_latency, 0.99);
}

BENCHMARK(BM_QueryVsPlainCurl)
    ->ArgNames({"threads", "slow_server"})
    ->Args({1, 0})
    ->Args({4, 0})
    ->Args({8, 0})
    ->Args({1, 1})
    ->Args({8, 1})
    ->MinTime(3.0)
    ->UseRealTime();

// 100 threads ask one question at once, answered slowly: one request.
void BM_IdenticalQuestions(benchmark::State& state) {
  IdenticalQuestions(state, *g_ref, g_data->path(), QueryInput());
}

BENCHMARK(BM_IdenticalQuestions)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);

// Console output plus one plain-text summary line per run.
class SummaryReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.error_occurred) continue;
      auto value = [&](const char* name) {
        const auto it = run.counters.find(name);
        return it == run.counters.end() ? -1.0 : it->second.value;
      };
      char line[512];
      if (value("ratio") >= 0) {
        std::snprintf(
            line, sizeof line,
            "%s: vtQuery %.0f q/s, plain libcurl %.0f q/s, ratio %.3f; p50 %.0f / %.0f us, "
            "p99 %.0f / %.0f us (vtQuery / plain)",
            run.benchmark_name().c_str(), value("vtQuery_q/s"), value("plain_q/s"), value("ratio"),
            value("vtQuery_p50_us"), value("plain_p50_us"), value("vtQuery_p99_us"),
            value("plain_p99_us"));
      } else if (value("server_requests") >= 0) {
        std::snprintf(line, sizeof line,
                      "%s: %.0f identical questions, %.0f answered, %.2f server requests per 100",
                      run.benchmark_name().c_str(), value("questions"), value("answered"),
                      value("requests_per_round"));
      } else {
        continue;
      }
      summary.emplace_back(line);
    }
  }

  std::vector<std::string> summary;
};

// False (with the reason on stderr) when a server did not come up.
bool Started(const corvane::vantor::fixtures::StartResult& result, const char* what) {
  if (!result.ok) std::fprintf(stderr, "%s did not start: %s\n", what, result.message.c_str());
  return result.ok;
}

}  // namespace

int main(int argc, char** argv) {
  curl_global_init(CURL_GLOBAL_ALL);
  NginxServer nginx(NginxOptions{.body = "verdict=clean", .max_age = -1});
  RefServer ref(RefServerOptions{.tls = true});
  TempFolder data("vt-query-bench-");
  const auto nginx_started = nginx.Start();
  if (!Started(nginx_started, "nginx")) return nginx_started.skipped ? 0 : 1;
  const auto ref_started = ref.Start();
  if (!Started(ref_started, "refserver")) return ref_started.skipped ? 0 : 1;
  if (!ref.AddRule({.path = "/vnr/file/v3/", .body = "verdict=clean", .delay_ms = kSlowAnswerMs})) {
    std::fprintf(stderr, "refserver refused the rule\n");
    return 1;
  }
  g_nginx = &nginx;
  g_ref = &ref;
  g_data = &data;
  benchmark::Initialize(&argc, argv);
  SummaryReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  for (const std::string& line : reporter.summary) std::printf("%s\n", line.c_str());
  benchmark::Shutdown();
  g_nginx = nullptr;
  g_ref = nullptr;
  ref.Stop();
  nginx.Stop();
  curl_global_cleanup();
  return 0;
}
