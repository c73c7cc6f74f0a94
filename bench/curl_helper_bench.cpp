// Query throughput of one CurlHelper against nginx on loopback, side by side
// with a plain libcurl easy-handle loop that sets the same options, sends the
// same headers and the same (zlib-compressed) body.
//
// Prints requests/s of both and the ratio CurlHelper / plain (above 1: the
// helper is faster) for plain HTTP and for HTTPS.
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <zlib.h>

#include "config/vt_configure.h"
#include "fixtures/nginx_server.h"
#include "logging/log.h"
#include "platform/code_page.h"
#include "transport/curl_helper.h"
#include "transport/request_composer.h"
#include "vantorlib.h"

namespace {

using corvane::vantor::CCNamedLog;
using corvane::vantor::CurlHelper;
using corvane::vantor::HttpResponseInfo;
using corvane::vantor::RequestComposer;
using corvane::vantor::RequestKind;
using corvane::vantor::RequestSettings;
using corvane::vantor::TransferResult;
using corvane::vantor::VtConfigure;
using corvane::vantor::fixtures::NginxServer;

constexpr const char* kUserAgent = ";;;;;vantorlib1.0.0;file;;TENANT_ID=;CLP_ID=";
constexpr const char* kOriginHeader = "X-OZNF-Origin-Host: origin.example";

// Not owned: it points at the server on main's stack and is set only while the benchmarks run.
// Url, BenchConfig and PlainLoop dereference it without a null check.
NginxServer* g_nginx = nullptr;

// The fixed seed makes every call return the same 2048 bytes, so both loops compress and send an
// identical body. Every fourth byte is random and the rest follow a 15-character text, so the body
// shrinks only in part: i = 16 takes a random byte, i = 17 takes the character at 17 % 15 = 2, an
// 'n'.
std::string QueryBody() {
  std::mt19937 rng(42);
  std::string body(2048, '\0');
  for (size_t i = 0; i < body.size(); ++i) {
    body[i] = (i % 4 == 0) ? static_cast<char>(rng()) : "vantor-key-body"[i % 15];
  }
  return body;
}

std::string Url(bool https) {
  return https ? g_nginx->https_url("/vnr/file/v2/q") : g_nginx->http_url("/vnr/file/v2/q");
}

std::shared_ptr<VtConfigure> BenchConfig() {
  auto config = std::make_shared<VtConfigure>(std::make_shared<CCNamedLog>(nullptr, L"FILE"));
  config->SetInteger(VTDL_CONFIG_KEY_ENABLE_CURL_VERBOSE, 0);
  config->SetString(VTDL_CONFIG_KEY_CA_INFO_PATH, corvane::vantor::Utf8ToWide(g_nginx->ca_file()));
  return config;
}

// The worker's way: one CurlHelper and its RequestComposer, the per-query
// calls of a cloud query thread (with the header lines set on every query).
class HelperLoop {
 public:
  explicit HelperLoop(bool https)
      : config_(BenchConfig()),
        log_(std::make_shared<CCNamedLog>(nullptr, L"FILE")),
        client_(log_, config_, nullptr),
        url_(Url(https)),
        body_(QueryBody()) {
    composer_.Apply(RequestSettings::Read(*config_));
    lines_ = composer_.HeaderLines();
    lines_.emplace_back(kOriginHeader);
    client_.SetUserAgent(kUserAgent);
  }
  // False (with the error text) when a query fails.
  bool Run(int count, std::string& error) {
    for (int i = 0; i < count; ++i) {
      client_.CheckForceReconnect(config_);
      client_.SetHeaders(lines_);
      const RequestComposer::WireBody body =
          composer_.Body(body_.data(), static_cast<int32_t>(body_.size()), log_.get());
      const TransferResult rc = client_.SendQuery(url_, body.data, body.size,
                                                  CurlHelper::kMethodPost, config_, body.header);
      if (!rc.done()) {
        error = client_.GetErrorMessage();
        return false;
      }
      client_.GetResponseInfo(info_, answer_);
      benchmark::DoNotOptimize(answer_.data());
    }
    return true;
  }

 private:
  // Members are built in declaration order, and client_ takes log_ and config_ in its constructor,
  // so both must stay above it.
  std::shared_ptr<VtConfigure> config_;
  std::shared_ptr<CCNamedLog> log_;
  CurlHelper client_;
  RequestComposer composer_{RequestKind::kQuestion};
  std::vector<std::string> lines_;
  std::string url_;
  std::string body_;
  HttpResponseInfo info_;
  std::vector<uint8_t> answer_;
};

// The baseline's own bits: a body vector and a max-age read from the headers.
size_t PlainWrite(char* data, size_t size, size_t count, void* out) {
  // libcurl may deliver one answer in several pieces, so each call appends. Returning less than
  // the full byte count would make libcurl abort the transfer.
  auto* v = static_cast<std::vector<uint8_t>*>(out);
  v->insert(v->end(), data, data + size * count);
  return size * count;
}

// Called once per header line. "Cache-Control: max-age=600" stores 600, while "Cache-Control:
// public, max-age=600" does not match the prefix and leaves the value as it was.
size_t PlainHeader(char* data, size_t size, size_t count, void* out) {
  static const char kPrefix[] = "cache-control: max-age=";
  const size_t n = size * count;
  // The strict comparison leaves at least one byte after the 23-character prefix for strtol to
  // read, which then stops at the line's CR.
  bool match = n > sizeof(kPrefix) - 1;
  for (size_t i = 0; match && i < sizeof(kPrefix) - 1; ++i) {
    // tolower is undefined for negative values other than EOF, hence the cast through unsigned
    // char.
    match = std::tolower(static_cast<unsigned char>(data[i])) == kPrefix[i];
  }
  if (match) *static_cast<long*>(out) = std::strtol(data + sizeof(kPrefix) - 1, nullptr, 10);
  return n;
}

// A plain easy handle with the same options, headers and compressed body.
class PlainLoop {
 public:
  explicit PlainLoop(bool https) : url_(Url(https)), body_(QueryBody()), ca_(g_nginx->ca_file()) {
    // One handle serves every request and its options are set once, which lets libcurl keep the
    // connection open between calls to Run.
    h_ = curl_easy_init();
    curl_easy_setopt(h_, CURLOPT_ACCEPT_ENCODING, "gzip");
    curl_easy_setopt(h_, CURLOPT_HTTP_CONTENT_DECODING, 1L);
    curl_easy_setopt(h_, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h_, CURLOPT_PROXYAUTH, 11L);
    curl_easy_setopt(h_, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(h_, CURLOPT_HEADERFUNCTION, &PlainHeader);
    // The handle keeps raw pointers to members (max_age_, answer_, error_, stop_), so the object
    // has to stay at one address for as long as the handle lives.
    curl_easy_setopt(h_, CURLOPT_HEADERDATA, &max_age_);
    curl_easy_setopt(h_, CURLOPT_WRITEFUNCTION, &PlainWrite);
    curl_easy_setopt(h_, CURLOPT_WRITEDATA, &answer_);
    curl_easy_setopt(h_, CURLOPT_ERRORBUFFER, error_);
    curl_easy_setopt(h_, CURLOPT_TIMEOUT_MS, 600000L);
    curl_easy_setopt(h_, CURLOPT_LOW_SPEED_LIMIT, 5L);
    curl_easy_setopt(h_, CURLOPT_LOW_SPEED_TIME, 300L);
    curl_easy_setopt(h_, CURLOPT_SSLVERSION, 6L);
    curl_easy_setopt(h_, CURLOPT_IPRESOLVE, 0L);
    curl_easy_setopt(h_, CURLOPT_PROXY, "");
    curl_easy_setopt(h_, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(h_, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(h_, CURLOPT_CAINFO, ca_.c_str());
    curl_easy_setopt(h_, CURLOPT_USERAGENT, kUserAgent);
    curl_easy_setopt(h_, CURLOPT_URL, url_.c_str());
    curl_easy_setopt(h_, CURLOPT_POST, 1L);
    // A stoppable transfer, as CurlHelper's: the progress hook reads a flag.
    curl_easy_setopt(h_, CURLOPT_XFERINFOFUNCTION, &corvane::vantor::CurlXferInfoCallback);
    // Nothing sets stop_, so no transfer is cut short; the flag is there to give this loop the
    // cost of the check.
    curl_easy_setopt(h_, CURLOPT_XFERINFODATA, &stop_);
    // libcurl calls the progress hook only when NOPROGRESS is 0.
    curl_easy_setopt(h_, CURLOPT_NOPROGRESS, 0L);
    // A name with nothing after the colon removes that header, so libcurl does not send "Expect:
    // 100-continue" and wait for the interim reply.
    headers_ = curl_slist_append(nullptr, "Expect:");
    headers_ = curl_slist_append(headers_, kOriginHeader);
    headers_ = curl_slist_append(headers_, "X-OZ-Compression-Type: zlib");
    curl_easy_setopt(h_, CURLOPT_HTTPHEADER, headers_);
    deflateInit(&zs_, Z_DEFAULT_COMPRESSION);  // one stream, reset for every body
    // compressBound is the worst case for this input size, so the single deflate call in Run can
    // finish the body without an output loop.
    packed_.resize(compressBound(body_.size()));
  }
  ~PlainLoop() {
    deflateEnd(&zs_);
    // The handle goes before the list, because libcurl does not copy the header list and still
    // refers to it until cleanup.
    curl_easy_cleanup(h_);
    curl_slist_free_all(headers_);
  }
  PlainLoop(const PlainLoop&) = delete;
  PlainLoop& operator=(const PlainLoop&) = delete;

  bool Run(int count, std::string& error) {
    for (int i = 0; i < count; ++i) {
      // Keeps the stream's memory and level but sets total_out back to zero, so total_out below is
      // the size of this body alone.
      deflateReset(&zs_);
      zs_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(body_.data()));
      zs_.avail_in = static_cast<uInt>(body_.size());
      zs_.next_out = packed_.data();
      zs_.avail_out = static_cast<uInt>(packed_.size());
      deflate(&zs_, Z_FINISH);
      // libcurl does not copy these bytes, so packed_ must stay unchanged until the transfer
      // returns. The explicit size is needed because compressed data can contain zero bytes, where
      // a strlen would stop.
      curl_easy_setopt(h_, CURLOPT_POSTFIELDS, packed_.data());
      curl_easy_setopt(h_, CURLOPT_POSTFIELDSIZE, static_cast<long>(zs_.total_out));
      // PlainWrite only appends, and PlainHeader writes only on a match; without these resets,
      // answers would pile up and an old max-age would survive a response that has none.
      answer_.clear();
      max_age_ = 0;
      const CURLcode rc = curl_easy_perform(h_);
      // Only transfer errors end the loop here. An HTTP error status still counts as an answered
      // request, since CURLOPT_FAILONERROR is not set.
      if (rc != CURLE_OK) {
        error = curl_easy_strerror(rc);
        return false;
      }
      long code = 0;
      curl_easy_getinfo(h_, CURLINFO_RESPONSE_CODE, &code);
      benchmark::DoNotOptimize(code);
    }
    return true;
  }

 private:
  std::string url_, body_, ca_;
  CURL* h_ = nullptr;
  curl_slist* headers_ = nullptr;
  // Zeroed so that zalloc, zfree and opaque are null, which makes deflateInit use zlib's default
  // allocator.
  z_stream zs_{};
  std::vector<uint8_t> packed_;
  std::vector<uint8_t> answer_;
  long max_age_ = 0;
  std::atomic<bool> stop_{false};
  char error_[CURL_ERROR_SIZE] = {};
};

// Both loops in alternating batches, so a change in the machine's load hits
// both alike. One iteration = one batch of each.
void BM_SideBySide(benchmark::State& state) {
  const bool https = state.range(0) != 0;
  constexpr int kBatch = 25;
  HelperLoop helper(https);
  PlainLoop plain(https);
  std::string error;
  // These five untimed queries per loop keep connection setup, and the TLS handshake for HTTPS,
  // out of the measured batches.
  if (!helper.Run(5, error) || !plain.Run(5, error)) {  // connect both first
    state.SkipWithError(error.c_str());
    return;
  }
  double helper_seconds = 0, plain_seconds = 0;
  using Clock = std::chrono::steady_clock;
  bool helper_first = true;
  // Generic because the two loops share no base class, only the shape of Run. The elapsed time is
  // added even when the batch fails.
  auto timed = [&](auto& loop, double& seconds) {
    const auto t0 = Clock::now();
    const bool ok = loop.Run(kBatch, error);
    seconds += std::chrono::duration<double>(Clock::now() - t0).count();
    return ok;
  };
  for (auto _ : state) {
    // Which loop goes first alternates, so neither always follows the other.
    const bool ok = helper_first ? timed(helper, helper_seconds) && timed(plain, plain_seconds)
                                 : timed(plain, plain_seconds) && timed(helper, helper_seconds);
    helper_first = !helper_first;
    if (!ok) {
      state.SkipWithError(error.c_str());
      // SkipWithError does not leave a range-based loop by itself, so the break is needed.
      break;
    }
  }
  // Each loop sends kBatch requests per iteration, so n holds for both and cancels out of the
  // ratio. With 40 iterations n is 1000; 0.5 s for the helper and 0.6 s for the baseline give 2000
  // and about 1667 requests/s, ratio 1.2.
  const double n = static_cast<double>(state.iterations()) * kBatch;
  if (helper_seconds > 0 && plain_seconds > 0) {
    state.counters["helper_req/s"] = n / helper_seconds;
    state.counters["plain_req/s"] = n / plain_seconds;
    state.counters["ratio"] = plain_seconds / helper_seconds;
  }
}

// Argument 0 runs over HTTP and 1 over HTTPS. Real time decides the run length, because much of
// each request is spent waiting for the server, which CPU time would leave out.
BENCHMARK(BM_SideBySide)->Arg(0)->Arg(1)->ArgName("https")->MinTime(3.0)->UseRealTime();

// Console output plus one summary line per scheme.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      // A failed run may still carry counters from its completed batches, so it is dropped here
      // before they are looked up.
      if (run.error_occurred || run.iterations == 0) continue;
      const auto helper = run.counters.find("helper_req/s");
      const auto plain = run.counters.find("plain_req/s");
      const auto ratio = run.counters.find("ratio");
      if (helper == run.counters.end() || plain == run.counters.end() ||
          ratio == run.counters.end())
        continue;
      // Kept until PrintSummary, so the summary lines come together after the whole table.
      lines_.push_back(run.benchmark_name() + ": CurlHelper " +
                       std::to_string(static_cast<long>(helper->second.value)) +
                       " req/s, plain libcurl " +
                       std::to_string(static_cast<long>(plain->second.value)) + " req/s, ratio " +
                       std::to_string(ratio->second.value));
    }
  }
  void PrintSummary() const {
    for (const std::string& line : lines_) std::printf("%s\n", line.c_str());
  }

 private:
  std::vector<std::string> lines_;
};

}  // namespace

int main(int argc, char** argv) {
  // Must come before the first easy handle and while no other thread is using libcurl.
  curl_global_init(CURL_GLOBAL_ALL);
  NginxServer nginx;
  const auto started = nginx.Start();
  if (!started.ok) {
    std::fprintf(stderr, "nginx did not start: %s\n", started.message.c_str());
    // A start reported as skipped exits with 0, so only a real start failure makes the program
    // fail.
    return started.skipped ? 0 : 1;
  }
  // Set before the benchmarks run, since both loops read the server's URLs and CA file while they
  // are constructed.
  g_nginx = &nginx;
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.PrintSummary();
  benchmark::Shutdown();
  g_nginx = nullptr;
  nginx.Stop();
  // By now both loops, which are locals of BM_SideBySide, have released their handles; global
  // cleanup has to follow that.
  curl_global_cleanup();
  return 0;
}
