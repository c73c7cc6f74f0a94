// vantor counters: reads an engine type's counter block as an outside
// monitor does (read-only, whoever owns it, without taking the library's
// locks), once, at an interval (deltas per second), or in the Prometheus
// text format, on standard output or into a file replaced at each interval.
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include "commands.h"
#include "counter_fields.h"
#include "output.h"
#include "platform/published_file.h"
#include "platform/shared_memory_reader.h"
#include "vantorlib_counters.h"

namespace vantor_tool {
namespace {

using Json = nlohmann::json;

// Copies the bytes rather than casting the address to a uint64_t pointer, which keeps the read
// free of alignment and aliasing rules.
uint64_t ValueOf(const vtPerfCounterBlock& block, const Field& f) {
  uint64_t v;
  std::memcpy(&v, reinterpret_cast<const char*>(&block) + f.offset, sizeof v);
  return v;
}

class BlockReader {
 public:
  explicit BlockReader(int32_t engine) : name_(VTDL_PERF_COUNTER_PREFIX + std::to_string(engine)) {}
  const std::string& name() const { return name_; }
  // The account that owns the block (the host's, often not the tool's).
  const std::string& owner() const { return reader_.owner(); }

  // False, with the reason on stderr, when the block cannot be read. Any
  // user's block is read: reading is not using, and the owner is shown.
  bool Open() {
    const std::error_code ec = reader_.Open(name_, VTDL_PERF_COUNTER_BLOCK_SIZE);
    if (!ec) return true;
    if (ec == std::errc::no_such_file_or_directory) {
      std::fprintf(stderr,
                   "vantor: there is no counter block %s: no process has used this engine "
                   "type's counters since the machine started\n",
                   name_.c_str());
    } else if (ec == std::errc::invalid_argument) {
      std::fprintf(stderr, "vantor: %s is not a shared-memory object; not read\n", name_.c_str());
    } else if (ec == std::errc::message_size) {
      std::fprintf(stderr, "vantor: %s is smaller than a counter block (%d bytes); not read\n",
                   name_.c_str(), VTDL_PERF_COUNTER_BLOCK_SIZE);
    } else {
      std::fprintf(stderr, "vantor: cannot read %s: %s\n", name_.c_str(), ec.message().c_str());
    }
    return false;
  }
  vtPerfCounterBlock Read() const {
    vtPerfCounterBlock block;
    std::memcpy(&block, reader_.data(), sizeof block);
    return block;
  }

 private:
  std::string name_;
  corvane::vantor::SharedMemoryReader reader_;
};

void PrintText(const BlockReader& reader, const vtPerfCounterBlock& c) {
  std::printf("counters %s (owner %s):\n", reader.name().c_str(), reader.owner().c_str());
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

// A label value in the text exposition format: backslash, double quote and
// line feed escaped.
std::string LabelValue(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '\\' || c == '"') {
      out += '\\';
      out += c;
    } else if (c == '\n') {
      out += "\\n";
    } else {
      out += c;
    }
  }
  return out;
}

std::string Prometheus(int32_t engine, const std::string& owner, const vtPerfCounterBlock& c) {
  const std::string labels =
      "{engine=\"" + LabelValue(EngineLabel(engine)) + "\",owner=\"" + LabelValue(owner) + "\"}";
  std::string text;
  for (const Field& f : kFields) {
    const std::string metric = f.metric;
    text += "# HELP " + metric + " " + f.help + "\n";
    text += "# TYPE " + metric + (f.kind == Kind::kCount ? " counter\n" : " gauge\n");
    text += metric + labels + " " + std::to_string(ValueOf(c, f)) + "\n";
  }
  return text;
}

// Writes one exposition to standard output or replaces `file` with it.
bool WritePrometheus(const Options& o, const BlockReader& reader) {
  const std::string text = Prometheus(o.engine, reader.owner(), reader.Read());
  if (o.output_file.empty()) {
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
    return true;
  }
  const std::error_code ec = corvane::vantor::PublishFile(o.output_file, text);
  if (ec) {
    std::fprintf(stderr, "vantor: cannot write %s: %s\n", o.output_file.c_str(),
                 ec.message().c_str());
    return false;
  }
  return true;
}

// --format prometheus --interval: the file replaced every interval, until
// stopped or --count expositions were written.
int Export(const Options& o, const BlockReader& reader) {
  using Clock = std::chrono::steady_clock;
  const auto period = std::chrono::duration_cast<Clock::duration>(
      std::chrono::duration<double>(o.interval_seconds));
  auto next = Clock::now();
  for (uint32_t n = 0; o.count == 0 || n < o.count; ++n) {
    if (n > 0) {
      next += period;
      std::this_thread::sleep_until(next);
    }
    if (!WritePrometheus(o, reader)) return kExitUnavailable;
  }
  return kExitOk;
}

Json ValuesJson(const vtPerfCounterBlock& c) {
  Json values = Json::object();
  for (const Field& f : kFields) values[f.name] = ValueOf(c, f);
  return values;
}

// A count's change per second; a count that went down was reset (a new
// handle resets the block), so its new value is the change.
double Rate(uint64_t before, uint64_t now, double seconds) {
  // Going from 100 to 130 in 2 seconds gives 30 / 2 = 15. Going from 100 to 40 takes 40 as the
  // change and gives 20; a plain unsigned subtraction would wrap to a huge number.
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
                     {"owner", reader.owner()},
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
  const bool prometheus = o.format == "prometheus";
  if (prometheus && o.json) {
    std::fprintf(stderr, "vantor: --format prometheus and --json exclude each other\n");
    return kExitUsage;
  }
  if (!o.output_file.empty() && !prometheus) {
    std::fprintf(stderr,
                 "vantor: --output writes the Prometheus text format: add --format "
                 "prometheus\n");
    return kExitUsage;
  }
  if (prometheus && o.interval_seconds > 0 && o.output_file.empty()) {
    std::fprintf(stderr,
                 "vantor: --format prometheus --interval needs --output FILE (the file is "
                 "replaced at each interval)\n");
    return kExitUsage;
  }
  if (o.count != 0 && o.interval_seconds <= 0) {
    std::fprintf(stderr, "vantor: --count needs --interval\n");
    return kExitUsage;
  }
  BlockReader reader(o.engine);
  if (!reader.Open()) return kExitUnavailable;
  if (prometheus) {
    if (o.interval_seconds > 0) return Export(o, reader);
    return WritePrometheus(o, reader) ? kExitOk : kExitUnavailable;
  }
  if (o.interval_seconds > 0) return Sample(o, reader);
  const vtPerfCounterBlock block = reader.Read();
  if (o.json) {
    PrintJson(Json{{"engine", EngineLabel(o.engine)},
                   {"block", reader.name()},
                   {"owner", reader.owner()},
                   {"values", ValuesJson(block)}});
  } else {
    PrintText(reader, block);
  }
  return kExitOk;
}

}  // namespace vantor_tool
