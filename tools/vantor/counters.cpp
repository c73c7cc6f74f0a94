// vantor counters: reads an engine type's counter block as an outside
// monitor does (read-only, without taking the library's locks), once, at an
// interval (deltas per second), or in the Prometheus text format.
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include <system_error>

#include "commands.h"
#include "output.h"
#include "platform/shared_memory_view.h"
#include "vantorlib_counters.h"

namespace vantor_tool {
namespace {

using Json = nlohmann::json;

enum class Kind { kCount, kGauge };

struct Field {
  const char* name;  // JSON name and the metric's stem
  size_t offset;     // in vtPerfCounterBlock
  Kind kind;
  const char* metric;  // Prometheus name
  const char* column;  // --interval column, or null when not shown there
  const char* help;
};

#define VANTOR_FIELD(member) #member, offsetof(vtPerfCounterBlock, member)
const Field kFields[] = {
    {VANTOR_FIELD(query_count), Kind::kCount, "vantorlib_queries_total", "qry/s",
     "Questions asked."},
    {VANTOR_FIELD(server_query_count), Kind::kCount, "vantorlib_server_requests_total", "srv/s",
     "Requests sent to the server."},
    {VANTOR_FIELD(server_time_total), Kind::kCount, "vantorlib_server_time_milliseconds_total",
     nullptr, "Time spent in server requests."},
    {VANTOR_FIELD(server_time_min), Kind::kGauge, "vantorlib_server_time_min_milliseconds", nullptr,
     "Shortest server request."},
    {VANTOR_FIELD(server_time_avg), Kind::kGauge, "vantorlib_server_time_avg_milliseconds",
     "srv-avg", "Mean server request time."},
    {VANTOR_FIELD(server_time_max), Kind::kGauge, "vantorlib_server_time_max_milliseconds", nullptr,
     "Longest server request."},
    {VANTOR_FIELD(server_failures), Kind::kCount, "vantorlib_server_failures_total", "fail/s",
     "Failed transfers."},
    {VANTOR_FIELD(http_errors), Kind::kCount, "vantorlib_http_errors_total", "http/s",
     "Answers other than HTTP 200."},
    {VANTOR_FIELD(timeouts), Kind::kCount, "vantorlib_timeouts_total", "tmo/s",
     "Questions that timed out."},
    {VANTOR_FIELD(query_time_total), Kind::kCount, "vantorlib_query_time_milliseconds_total",
     nullptr, "Time spent answering questions."},
    {VANTOR_FIELD(query_time_min), Kind::kGauge, "vantorlib_query_time_min_milliseconds", nullptr,
     "Shortest question."},
    {VANTOR_FIELD(query_time_avg), Kind::kGauge, "vantorlib_query_time_avg_milliseconds", "qry-avg",
     "Mean question time."},
    {VANTOR_FIELD(query_time_max), Kind::kGauge, "vantorlib_query_time_max_milliseconds", "qry-max",
     "Longest question."},
    {VANTOR_FIELD(request_header_bytes), Kind::kCount, "vantorlib_request_header_bytes_total",
     nullptr, "Request header bytes sent."},
    {VANTOR_FIELD(request_body_bytes), Kind::kCount, "vantorlib_request_body_bytes_total",
     "out-B/s", "Request body bytes sent."},
    {VANTOR_FIELD(response_body_bytes), Kind::kCount, "vantorlib_response_body_bytes_total",
     "in-B/s", "Response body bytes received."},
    {VANTOR_FIELD(response_header_bytes), Kind::kCount, "vantorlib_response_header_bytes_total",
     nullptr, "Response header bytes received."},
    {VANTOR_FIELD(total_bytes), Kind::kCount, "vantorlib_transferred_bytes_total", nullptr,
     "Bytes sent and received."},
    {VANTOR_FIELD(connects), Kind::kCount, "vantorlib_connects_total", "conn/s",
     "New connections."},
    {VANTOR_FIELD(hit_ratio_base), Kind::kCount, "vantorlib_hit_ratio_base_total", nullptr,
     "Questions counted for the cache hit ratio."},
    {VANTOR_FIELD(cache_entries), Kind::kGauge, "vantorlib_cache_entries", "entries",
     "Entries in the result cache."},
    {VANTOR_FIELD(cache_hits), Kind::kCount, "vantorlib_cache_hits_total", "hit/s",
     "Questions answered from the cache."},
    {VANTOR_FIELD(cache_hit_percentage), Kind::kGauge, "vantorlib_cache_hit_percent", "hit%",
     "Share of questions answered from the cache."},
    {VANTOR_FIELD(server_checks), Kind::kCount, "vantorlib_server_checks_total", "chk/s",
     "Server status probes."},
    {VANTOR_FIELD(dns_queries), Kind::kCount, "vantorlib_dns_queries_total", "dns/s",
     "Own-DNS resolutions."},
};
#undef VANTOR_FIELD

uint64_t ValueOf(const vtPerfCounterBlock& block, const Field& f) {
  uint64_t v;
  std::memcpy(&v, reinterpret_cast<const char*>(&block) + f.offset, sizeof v);
  return v;
}

class BlockReader {
 public:
  explicit BlockReader(int32_t engine) : name_(VTDL_PERF_COUNTER_PREFIX + std::to_string(engine)) {}
  const std::string& name() const { return name_; }

  // False, with the reason on stderr, when the block cannot be opened.
  bool Open() {
    std::error_code error;
    switch (view_.Open(name_, VTDL_PERF_COUNTER_BLOCK_SIZE, &error)) {
      case corvane::vantor::SharedMemoryViewOpen::kOpened:
        return true;
      case corvane::vantor::SharedMemoryViewOpen::kNotOurs:
        // The library uses a block only when it is its own user's or root's;
        // one of another user's holds figures no library wrote.
        std::fprintf(stderr, "vantor: %s is not a counter block of this user or root; not read\n",
                     name_.c_str());
        return false;
      case corvane::vantor::SharedMemoryViewOpen::kFailed:
        break;
    }
    std::fprintf(stderr,
                 "vantor: cannot open %s: %s (no process has used this engine type's counters)\n",
                 name_.c_str(), error.message().c_str());
    return false;
  }
  vtPerfCounterBlock Read() const {
    vtPerfCounterBlock block;
    std::memcpy(&block, view_.data(), sizeof block);
    return block;
  }

 private:
  std::string name_;
  corvane::vantor::SharedMemoryView view_;
};

void PrintText(const BlockReader& reader, const vtPerfCounterBlock& c) {
  std::printf("counters %s:\n", reader.name().c_str());
  const struct {
    const char* label;
    uint64_t value;
  } rows[] = {
      {"queries", c.query_count},
      {"server queries", c.server_query_count},
      {"server failures", c.server_failures},
      {"http errors", c.http_errors},
      {"timeouts", c.timeouts},
      {"cache hits", c.cache_hits},
      {"cache hit %", c.cache_hit_percentage},
      {"cache entries", c.cache_entries},
      {"connects", c.connects},
      {"query time min ms", c.query_time_min},
      {"query time avg ms", c.query_time_avg},
      {"query time max ms", c.query_time_max},
      {"server time avg ms", c.server_time_avg},
      {"request bytes", c.request_header_bytes + c.request_body_bytes},
      {"response bytes", c.response_header_bytes + c.response_body_bytes},
      {"server checks", c.server_checks},
      {"own-DNS queries", c.dns_queries},
  };
  for (const auto& row : rows)
    std::printf("  %-20s %llu\n", row.label, static_cast<unsigned long long>(row.value));
}

void PrintPrometheus(int32_t engine, const vtPerfCounterBlock& c) {
  const std::string label = "{engine=\"" + EngineLabel(engine) + "\"}";
  for (const Field& f : kFields) {
    const std::string metric = f.metric;
    std::printf("# HELP %s %s\n# TYPE %s %s\n%s%s %llu\n", metric.c_str(), f.help, metric.c_str(),
                f.kind == Kind::kCount ? "counter" : "gauge", metric.c_str(), label.c_str(),
                static_cast<unsigned long long>(ValueOf(c, f)));
  }
}

Json ValuesJson(const vtPerfCounterBlock& c) {
  Json values = Json::object();
  for (const Field& f : kFields) values[f.name] = ValueOf(c, f);
  return values;
}

// A count's change per second; a count that went down was reset (a new
// handle resets the block), so its new value is the change.
double Rate(uint64_t before, uint64_t now, double seconds) {
  const uint64_t delta = now >= before ? now - before : now;
  return seconds > 0 ? static_cast<double>(delta) / seconds : 0;
}

int Sample(const Options& o, const BlockReader& reader) {
  using Clock = std::chrono::steady_clock;
  const auto period = std::chrono::duration<double>(o.interval_seconds);
  vtPerfCounterBlock before = reader.Read();
  auto before_time = Clock::now();
  auto next = before_time;
  if (!o.json) {
    for (const Field& f : kFields) {
      if (f.column) std::printf("%9s", f.column);
    }
    std::printf("\n");
    std::fflush(stdout);
  }
  for (uint32_t n = 0; o.count == 0 || n < o.count; ++n) {
    next += std::chrono::duration_cast<Clock::duration>(period);
    std::this_thread::sleep_until(next);
    const vtPerfCounterBlock now = reader.Read();
    const auto now_time = Clock::now();
    const double seconds = std::chrono::duration<double>(now_time - before_time).count();
    Json rates = Json::object();
    Json gauges = Json::object();
    for (const Field& f : kFields) {
      const uint64_t value = ValueOf(now, f);
      const double rate = Rate(ValueOf(before, f), value, seconds);
      if (f.kind == Kind::kCount) {
        rates[f.name] = rate;
      } else {
        gauges[f.name] = value;
      }
      if (o.json || !f.column) continue;
      if (f.kind == Kind::kCount) {
        std::printf("%9.1f", rate);
      } else {
        std::printf("%9llu", static_cast<unsigned long long>(value));
      }
    }
    if (o.json) {
      PrintJson(Json{{"engine", EngineLabel(o.engine)},
                     {"block", reader.name()},
                     {"sample", n + 1},
                     {"interval_seconds", seconds},
                     {"per_second", rates},
                     {"gauges", gauges}});
    } else {
      std::printf("\n");
      std::fflush(stdout);
    }
    before = now;
    before_time = now_time;
  }
  return kExitOk;
}

}  // namespace

int CommandCounters(const Options& o) {
  if (o.format == "prometheus" && (o.json || o.interval_seconds > 0)) {
    std::fprintf(stderr,
                 "vantor: --format prometheus prints one reading, without --json or --interval\n");
    return kExitUsage;
  }
  if (o.count != 0 && o.interval_seconds <= 0) {
    std::fprintf(stderr, "vantor: --count needs --interval\n");
    return kExitUsage;
  }
  BlockReader reader(o.engine);
  if (!reader.Open()) return kExitUnavailable;
  if (o.interval_seconds > 0) return Sample(o, reader);
  const vtPerfCounterBlock block = reader.Read();
  if (o.format == "prometheus") {
    PrintPrometheus(o.engine, block);
  } else if (o.json) {
    PrintJson(Json{{"engine", EngineLabel(o.engine)},
                   {"block", reader.name()},
                   {"values", ValuesJson(block)}});
  } else {
    PrintText(reader, block);
  }
  return kExitOk;
}

}  // namespace vantor_tool
