// Pieces shared by the benchmarks that put vtQuery beside plain libcurl: the
// keys and inputs of unique questions, a started query handle, the plain
// libcurl client a host would write without the library, and a phase of N
// threads each making calls.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <zlib.h>

#include "fixtures/ref_server.h"
#include "support/latch.h"
#include "vantorlib.h"

namespace vt_bench {

using Clock = std::chrono::steady_clock;

inline constexpr const char* kEngine = "bench-engine";

inline std::wstring Wide(const std::string& s) { return std::wstring(s.begin(), s.end()); }

// A request input of `size` bytes, partly random so that it compresses like
// features.
inline std::string MakeQueryInput(size_t size) {
  std::mt19937 rng(7);
  std::string s(size, '\0');
  for (size_t i = 0; i < s.size(); ++i)
    s[i] = (i % 4 == 0) ? static_cast<char>(rng()) : "feature-vector"[i % 14];
  return s;
}

// A digest unique to `key`.
inline void KeyDigest(uint64_t key, uint8_t* digest) {
  std::memset(digest, 0x5a, VTDL_DIGEST_SIZE);
  std::memcpy(digest, &key, sizeof key);
}

// The URL path the library composes for `key` (file keys, version 3).
inline std::string KeyPath(uint64_t key) {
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

inline double Percentile(std::vector<double>& samples, double p) {
  if (samples.empty()) return 0;
  const size_t k =
      std::min(samples.size() - 1, static_cast<size_t>(p * static_cast<double>(samples.size())));
  std::nth_element(samples.begin(), samples.begin() + static_cast<long>(k), samples.end());
  return samples[k];
}

// CPU time of the whole process (every thread) in microseconds.
inline double ProcessCpuMicros() {
  return static_cast<double>(std::clock()) * 1e6 / static_cast<double>(CLOCKS_PER_SEC);
}

// A started query handle; only one can exist per engine and operation type.
class QueryHandle {
 public:
  QueryHandle(const std::string& host, const std::string& ca_file,
              const std::filesystem::path& data_path, int workers, int buckets) {
    ok_ = vtCreateHandle(VTDL_FILE, VTDL_QUERY, &id_) == VTDL_OK;
    ok_ = ok_ && vtSetConfigString(id_, VTDL_CONFIG_KEY_SERVER_HOST, Wide(host).c_str()) == VTDL_OK;
    ok_ = ok_ &&
          vtSetConfigString(id_, VTDL_CONFIG_KEY_CA_INFO_PATH, Wide(ca_file).c_str()) == VTDL_OK;
    ok_ = ok_ && vtSetConfigString(id_, VTDL_CONFIG_KEY_DATA_PATH,
                                   Wide(data_path.string()).c_str()) == VTDL_OK;
    ok_ = ok_ && vtSetConfigInteger(id_, VTDL_CONFIG_KEY_ENABLE_TRUE_DNS, 0) == VTDL_OK;
    ok_ = ok_ && vtSetConfigInteger(id_, VTDL_CONFIG_KEY_ENABLE_CURL_VERBOSE, 0) == VTDL_OK;
    ok_ = ok_ && vtSetConfigInteger(id_, VTDL_CONFIG_KEY_THREAD_COUNT, workers) == VTDL_OK;
    ok_ = ok_ && vtSetConfigInteger(id_, VTDL_CONFIG_KEY_BUCKET_SIZE, buckets) == VTDL_OK;
    ok_ = ok_ && vtSetConfigInteger(id_, VTDL_CONFIG_KEY_TASK_TIMEOUT, 30000) == VTDL_OK;
    ok_ = ok_ && vtStartService(id_) == VTDL_OK;
  }
  ~QueryHandle() { Delete(); }
  QueryHandle(const QueryHandle&) = delete;
  QueryHandle& operator=(const QueryHandle&) = delete;

  bool ok() const { return ok_; }
  int32_t Delete() {
    const int32_t rc = id_ != 0 ? vtDeleteHandle(id_) : VTDL_OK;
    id_ = 0;
    return rc;
  }

  // One question about `key` with `input`; its status, and its HTTP status in *http.
  int32_t Ask(uint64_t key, const std::string& input, int32_t* http) const {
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

// What a host writes without the library: one easy handle per thread with
// the library's options and headers, kept connection, the body compressed
// through one kept zlib stream reset for every body.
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
    deflate_ok_ = deflateInit(&zs_, Z_DEFAULT_COMPRESSION) == Z_OK;
  }
  ~PlainClient() {
    curl_easy_cleanup(h_);
    curl_slist_free_all(headers_);
    if (deflate_ok_) deflateEnd(&zs_);
  }
  PlainClient(const PlainClient&) = delete;
  PlainClient& operator=(const PlainClient&) = delete;

  // The HTTP status of one POST about `key` with `input`, or 0 when it failed.
  long Post(uint64_t key, const std::string& input) {
    if (!deflate_ok_ || deflateReset(&zs_) != Z_OK) return 0;
    packed_.resize(deflateBound(&zs_, static_cast<uLong>(input.size())));
    zs_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(input.data()));
    zs_.avail_in = static_cast<uInt>(input.size());
    zs_.next_out = packed_.data();
    zs_.avail_out = static_cast<uInt>(packed_.size());
    if (deflate(&zs_, Z_FINISH) != Z_STREAM_END) return 0;
    url_.assign(base_url_).append(KeyPath(key));
    curl_easy_setopt(h_, CURLOPT_URL, url_.c_str());
    curl_easy_setopt(h_, CURLOPT_POSTFIELDS, packed_.data());
    curl_easy_setopt(h_, CURLOPT_POSTFIELDSIZE, static_cast<long>(zs_.total_out));
    body_.clear();
    if (curl_easy_perform(h_) != CURLE_OK) return 0;
    long code = 0;
    curl_easy_getinfo(h_, CURLINFO_RESPONSE_CODE, &code);
    return code;
  }

 private:
  static size_t CollectBody(char* data, size_t size, size_t count, void* out) {
    static_cast<std::string*>(out)->append(data, size * count);
    return size * count;
  }

  std::string base_url_;
  std::string url_;
  CURL* h_ = nullptr;
  curl_slist* headers_ = nullptr;
  z_stream zs_{};
  bool deflate_ok_ = false;
  std::vector<Bytef> packed_;
  std::string body_;
};

// The plain analogue of a bounded set of connections shared by more host
// threads: `connections` plain clients, each with its own easy handle and
// kept connection; a thread borrows a free one for its POST or, when all
// are busy, waits in line for one. A returned client goes straight to the
// thread that has waited longest, which alone is woken (first come, first
// served, one wake-up per hand-over).
class PlainClientPool {
 public:
  PlainClientPool(int connections, const std::string& base_url, const std::string& ca_file) {
    for (int i = 0; i < connections; ++i) {
      clients_.push_back(std::make_unique<PlainClient>(base_url, ca_file));
      free_.push_back(clients_.back().get());
    }
  }

  long Post(uint64_t key, const std::string& input) {
    PlainClient* c = Borrow();
    const long code = c->Post(key, input);
    Return(c);
    return code;
  }

 private:
  struct Waiter {
    std::condition_variable woken;
    PlainClient* given = nullptr;
  };

  PlainClient* Borrow() {
    std::unique_lock<std::mutex> lock(mutex_);
    if (!free_.empty()) {
      PlainClient* c = free_.back();
      free_.pop_back();
      return c;
    }
    Waiter me;
    waiters_.push_back(&me);
    me.woken.wait(lock, [&] { return me.given != nullptr; });
    return me.given;
  }

  void Return(PlainClient* c) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (waiters_.empty()) {
      free_.push_back(c);
      return;
    }
    Waiter* next = waiters_.front();
    waiters_.pop_front();
    next->given = c;
    next->woken.notify_one();  // under the lock: the waiter's stack holds `woken`
  }

  std::vector<std::unique_ptr<PlainClient>> clients_;
  std::mutex mutex_;
  std::vector<PlainClient*> free_;
  std::deque<Waiter*> waiters_;
};

// Runs `per_thread` calls of `one(thread)` on each of `threads` threads; adds
// the wall time in seconds to *seconds, the process CPU time in microseconds
// to *cpu_us (when not null), each call's latency in microseconds to
// `latencies`; false when a call failed.
template <typename Call>
bool Phase(int threads, int per_thread, Call one, double* seconds, std::vector<double>* latencies,
           double* cpu_us = nullptr) {
  std::vector<std::vector<double>> samples(static_cast<size_t>(threads));
  std::atomic<bool> ok{true};
  corvane::vantor::support::Latch ready(threads), go(1);
  std::vector<std::thread> pool;
  for (int t = 0; t < threads; ++t) {
    pool.emplace_back([&, t] {
      auto& mine = samples[static_cast<size_t>(t)];
      mine.reserve(static_cast<size_t>(per_thread));
      ready.count_down();
      go.wait();
      for (int i = 0; i < per_thread; ++i) {
        const auto t0 = Clock::now();
        if (!one(t)) ok = false;
        mine.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
      }
    });
  }
  ready.wait();  // asleep: a spinning main thread would add to both sides' system calls
  const double cpu0 = ProcessCpuMicros();
  const auto start = Clock::now();
  go.count_down();
  for (auto& th : pool) th.join();
  *seconds += std::chrono::duration<double>(Clock::now() - start).count();
  if (cpu_us) *cpu_us += ProcessCpuMicros() - cpu0;
  for (auto& s : samples) latencies->insert(latencies->end(), s.begin(), s.end());
  return ok;
}

// 100 threads ask one new question at once, which `ref` answers after 300 ms,
// once per iteration; counts what the server saw (one request per round is
// right).
inline void IdenticalQuestions(benchmark::State& state, corvane::vantor::fixtures::RefServer& ref,
                               const std::filesystem::path& data_path, const std::string& input) {
  constexpr int kThreads = 100;
  static std::atomic<uint64_t> next_key{uint64_t{1} << 40};
  const std::string host = "127.0.0.1:" + std::to_string(ref.port());
  QueryHandle handle(host, ref.ca_file(), data_path, 5, 100);
  if (!handle.ok() || !ref.ClearRequests()) {
    state.SkipWithError("the query handle did not start");
    return;
  }
  uint64_t questions = 0, answered = 0;
  for (auto _ : state) {
    const uint64_t key = next_key.fetch_add(1);
    ref.AddRule({.path = KeyPath(key), .body = "shared answer", .max_age = 60, .delay_ms = 300});
    std::atomic<int> ok{0}, ready{0};
    std::vector<std::thread> pool;
    for (int t = 0; t < kThreads; ++t) {
      pool.emplace_back([&] {
        ready.fetch_add(1);
        while (ready.load() < kThreads) std::this_thread::yield();
        int32_t http = 0;
        if (handle.Ask(key, input, &http) == VTDL_OK && http == 200) ok.fetch_add(1);
      });
    }
    for (auto& th : pool) th.join();
    questions += kThreads;
    answered += static_cast<uint64_t>(ok.load());
  }
  const auto seen = ref.requests();
  state.counters["questions"] = static_cast<double>(questions);
  state.counters["answered"] = static_cast<double>(answered);
  state.counters["server_requests"] = static_cast<double>(seen.size());
  state.counters["requests_per_round"] =
      static_cast<double>(seen.size()) / static_cast<double>(state.iterations());
}

}  // namespace vt_bench
