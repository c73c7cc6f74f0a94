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
#include "fixtures/temp_dir.h"
#include "vantorlib.h"

namespace {

using Clock = std::chrono::steady_clock;
using corvane::vantor::fixtures::NginxOptions;
using corvane::vantor::fixtures::NginxServer;
using corvane::vantor::fixtures::RefRule;
using corvane::vantor::fixtures::RefServer;
using corvane::vantor::fixtures::RefServerOptions;
using corvane::vantor::fixtures::TempDir;

constexpr int kPerThreadBatch = 40;  // questions per thread and batch
constexpr const char* kEngine = "bench-engine";
constexpr int kSlowAnswerMs = 2;

NginxServer* g_nginx = nullptr;
RefServer* g_ref = nullptr;
TempDir* g_data = nullptr;
std::atomic<uint64_t> g_next_key{1};

std::wstring Wide(const std::string& s) { return std::wstring(s.begin(), s.end()); }

// A 2 KiB request input, partly random so that it compresses like features.
const std::string& QueryInput() {
  static const std::string input = [] {
    std::mt19937 rng(7);
    std::string s(2048, '\0');
    for (size_t i = 0; i < s.size(); ++i) s[i] = (i % 4 == 0) ? static_cast<char>(rng()) : "feature-vector"[i % 14];
    return s;
  }();
  return input;
}

// A digest unique to `key`.
void KeyDigest(uint64_t key, uint8_t* digest) {
  std::memset(digest, 0x5a, VTDL_DIGEST_SIZE);
  std::memcpy(digest, &key, sizeof key);
}

std::string KeyPath(uint64_t key) {
  uint8_t digest[VTDL_DIGEST_SIZE];
  KeyDigest(key, digest);
  static const char kHex[] = "0123456789abcdef";
  std::string path = "/vnr/file/v3/";
  for (uint8_t b : digest) {
    path += kHex[b >> 4];
    path += kHex[b & 0xF];
  }
  return path + "/4096/1/7/2//";
}

double Percentile(std::vector<double>& samples, double p) {
  if (samples.empty()) return 0;
  const size_t k = std::min(samples.size() - 1, static_cast<size_t>(p * static_cast<double>(samples.size())));
  std::nth_element(samples.begin(), samples.begin() + static_cast<long>(k), samples.end());
  return samples[k];
}

// A started query handle; only one can exist per engine and operation type.
class QueryHandle {
 public:
  QueryHandle(const std::string& host, const std::string& ca_file, int workers, int buckets) {
    ok_ = vtCreateHandle(VTDL_FILE, VTDL_QUERY, &id_) == VTDL_OK;
    ok_ = ok_ && vtSetConfigString(id_, VTDL_CONFIG_KEY_SERVER_HOST, Wide(host).c_str()) == VTDL_OK;
    ok_ = ok_ && vtSetConfigString(id_, VTDL_CONFIG_KEY_CA_INFO_PATH, Wide(ca_file).c_str()) == VTDL_OK;
    ok_ = ok_ && vtSetConfigString(id_, VTDL_CONFIG_KEY_DATA_PATH, Wide(g_data->path()).c_str()) == VTDL_OK;
    ok_ = ok_ && vtSetConfigInteger(id_, VTDL_CONFIG_KEY_ENABLE_TRUE_DNS, 0) == VTDL_OK;
    ok_ = ok_ && vtSetConfigInteger(id_, VTDL_CONFIG_KEY_ENABLE_CURL_VERBOSE, 0) == VTDL_OK;
    ok_ = ok_ && vtSetConfigInteger(id_, VTDL_CONFIG_KEY_THREAD_COUNT, workers) == VTDL_OK;
    ok_ = ok_ && vtSetConfigInteger(id_, VTDL_CONFIG_KEY_BUCKET_SIZE, buckets) == VTDL_OK;
    ok_ = ok_ && vtSetConfigInteger(id_, VTDL_CONFIG_KEY_TASK_TIMEOUT, 30000) == VTDL_OK;
    ok_ = ok_ && vtStartService(id_) == VTDL_OK;
  }
  ~QueryHandle() {
    if (id_ != 0) vtDeleteHandle(id_);
  }
  QueryHandle(const QueryHandle&) = delete;
  QueryHandle& operator=(const QueryHandle&) = delete;

  bool ok() const { return ok_; }

  // One question about `key`; its status, and its HTTP status in *http.
  int32_t Ask(uint64_t key, int32_t* http) const {
    uint8_t digest[VTDL_DIGEST_SIZE];
    KeyDigest(key, digest);
    vtFileKeysV3 keys{};
    keys.version = VTDL_FILE_KEYS_VERSION_3;
    keys.number1 = 4096;
    keys.number2 = 1;
    keys.number3 = 7;
    keys.number4 = 2;
    keys.digest1 = digest;
    keys.engine_name = kEngine;
    const vtQueryStruct para{VTDL_QUERY_STRUCT_VERSION, 0, id_};
    const std::string& input = QueryInput();
    vtResultStruct* result = nullptr;
    const int32_t rc = vtQuery(&para, &keys, reinterpret_cast<const uint8_t*>(input.data()),
                               static_cast<uint32_t>(input.size()), &result);
    *http = 0;
    if (result) {
      vtGetResultInteger(result, VTDL_RESULT_KEY_HTTP_RETURN_CODE, http);
      const uint8_t* body = nullptr;
      int32_t size = 0;
      vtGetResultBlob(result, &body, &size);
      benchmark::DoNotOptimize(body);
      vtDeleteResult(result);
    }
    return rc;
  }

 private:
  uint64_t id_ = 0;
  bool ok_ = false;
};

size_t CollectBody(char* data, size_t size, size_t count, void* out) {
  auto* body = static_cast<std::string*>(out);
  body->append(data, size * count);
  return size * count;
}

// What a host writes without the library: one easy handle per thread, kept
// connection, the same headers, the body compressed with compress2 per request.
class PlainClient {
 public:
  PlainClient(std::string base_url, const std::string& ca_file) : base_url_(std::move(base_url)) {
    h_ = curl_easy_init();
    curl_easy_setopt(h_, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h_, CURLOPT_POST, 1L);
    curl_easy_setopt(h_, CURLOPT_CAINFO, ca_file.c_str());
    curl_easy_setopt(h_, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(h_, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(h_, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
    curl_easy_setopt(h_, CURLOPT_ACCEPT_ENCODING, "gzip");
    curl_easy_setopt(h_, CURLOPT_USERAGENT, ";;;;;vantorlib1.0.0;bench-engine;;TENANT_ID=;CLP_ID=");
    curl_easy_setopt(h_, CURLOPT_WRITEFUNCTION, &CollectBody);
    curl_easy_setopt(h_, CURLOPT_WRITEDATA, &body_);
    headers_ = curl_slist_append(nullptr, "Expect:");
    headers_ = curl_slist_append(headers_, "X-OZ-Compression-Type: zlib");
    curl_easy_setopt(h_, CURLOPT_HTTPHEADER, headers_);
  }
  ~PlainClient() {
    curl_easy_cleanup(h_);
    curl_slist_free_all(headers_);
  }
  PlainClient(const PlainClient&) = delete;
  PlainClient& operator=(const PlainClient&) = delete;

  // The HTTP status of one POST about `key`, or 0 when the transfer failed.
  long Post(uint64_t key) {
    const std::string& input = QueryInput();
    uLongf packed_size = compressBound(static_cast<uLong>(input.size()));
    packed_.resize(packed_size);
    compress2(packed_.data(), &packed_size, reinterpret_cast<const Bytef*>(input.data()),
              static_cast<uLong>(input.size()), Z_DEFAULT_COMPRESSION);
    const std::string url = base_url_ + KeyPath(key);
    curl_easy_setopt(h_, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h_, CURLOPT_POSTFIELDS, packed_.data());
    curl_easy_setopt(h_, CURLOPT_POSTFIELDSIZE, static_cast<long>(packed_size));
    body_.clear();
    if (curl_easy_perform(h_) != CURLE_OK) return 0;
    long code = 0;
    curl_easy_getinfo(h_, CURLINFO_RESPONSE_CODE, &code);
    return code;
  }

 private:
  std::string base_url_;
  CURL* h_ = nullptr;
  curl_slist* headers_ = nullptr;
  std::vector<Bytef> packed_;
  std::string body_;
};

// Runs `per_thread` calls of `one(thread, i)` on each of `threads` threads;
// the wall time in seconds, each call's latency in microseconds into
// `latencies`, and false when a call failed.
template <typename Call>
bool Phase(int threads, int per_thread, Call one, double* seconds, std::vector<double>* latencies) {
  std::vector<std::vector<double>> samples(static_cast<size_t>(threads));
  std::atomic<bool> ok{true};
  const auto start = Clock::now();
  std::vector<std::thread> pool;
  for (int t = 0; t < threads; ++t) {
    pool.emplace_back([&, t] {
      auto& mine = samples[static_cast<size_t>(t)];
      mine.reserve(static_cast<size_t>(per_thread));
      for (int i = 0; i < per_thread; ++i) {
        const auto t0 = Clock::now();
        if (!one(t)) ok = false;
        mine.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
      }
    });
  }
  for (auto& th : pool) th.join();
  *seconds += std::chrono::duration<double>(Clock::now() - start).count();
  for (auto& s : samples) latencies->insert(latencies->end(), s.begin(), s.end());
  return ok;
}

// range(0): host threads (and workers); range(1): 0 = nginx answering at
// once, 1 = refserver answering after kSlowAnswerMs, like a distant service.
void BM_QueryVsPlainCurl(benchmark::State& state) {
  const int threads = static_cast<int>(state.range(0));
  const bool slow = state.range(1) != 0;
  const std::string host =
      "127.0.0.1:" + std::to_string(slow ? g_ref->port() : g_nginx->https_port());
  const std::string ca_file = slow ? g_ref->ca_file() : g_nginx->ca_file();
  QueryHandle handle(host, ca_file, threads, std::max(100, 2 * threads + 1));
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
    return handle.Ask(g_next_key.fetch_add(1), &http) == VTDL_OK && http == 200;
  };
  auto plain_call = [&](int t) { return plain[static_cast<size_t>(t)]->Post(g_next_key.fetch_add(1)) == 200; };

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
  constexpr int kThreads = 100;
  const std::string host = "127.0.0.1:" + std::to_string(g_ref->port());
  QueryHandle handle(host, g_ref->ca_file(), 5, 100);
  if (!handle.ok() || !g_ref->ClearRequests()) {
    state.SkipWithError("the query handle did not start");
    return;
  }
  uint64_t questions = 0, answered = 0;
  for (auto _ : state) {
    const uint64_t key = g_next_key.fetch_add(1);
    g_ref->AddRule({.path = KeyPath(key), .body = "shared answer", .max_age = 60, .delay_ms = 300});
    std::atomic<int> ok{0}, ready{0};
    std::vector<std::thread> pool;
    for (int t = 0; t < kThreads; ++t) {
      pool.emplace_back([&] {
        ready.fetch_add(1);
        while (ready.load() < kThreads) std::this_thread::yield();
        int32_t http = 0;
        if (handle.Ask(key, &http) == VTDL_OK && http == 200) ok.fetch_add(1);
      });
    }
    for (auto& th : pool) th.join();
    questions += kThreads;
    answered += static_cast<uint64_t>(ok.load());
  }
  const auto seen = g_ref->requests();
  state.counters["questions"] = static_cast<double>(questions);
  state.counters["answered"] = static_cast<double>(answered);
  state.counters["server_requests"] = static_cast<double>(seen.size());
  state.counters["requests_per_round"] = static_cast<double>(seen.size()) / static_cast<double>(state.iterations());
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
        std::snprintf(line, sizeof line,
                      "%s: vtQuery %.0f q/s, plain libcurl %.0f q/s, ratio %.3f; p50 %.0f / %.0f us, "
                      "p99 %.0f / %.0f us (vtQuery / plain)",
                      run.benchmark_name().c_str(), value("vtQuery_q/s"), value("plain_q/s"), value("ratio"),
                      value("vtQuery_p50_us"), value("plain_p50_us"), value("vtQuery_p99_us"),
                      value("plain_p99_us"));
      } else if (value("server_requests") >= 0) {
        std::snprintf(line, sizeof line, "%s: %.0f identical questions, %.0f answered, %.2f server requests per 100",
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
  TempDir data("vt-query-bench-");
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
