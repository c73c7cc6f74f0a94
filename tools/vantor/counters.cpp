// vantor counters: reads an engine type's counter block as an outside
// monitor does (read-only, without taking the library's locks).
#include <cstdio>
#include <cstring>
#include <string>

#include <boost/interprocess/mapped_region.hpp>
#include <boost/interprocess/shared_memory_object.hpp>

#include "commands.h"
#include "vantorlib_counters.h"

namespace vantor_tool {

int CommandCounters(const Options& o) {
  namespace bip = boost::interprocess;
  const std::string name = VTDL_PERF_COUNTER_PREFIX + std::to_string(o.engine);
  try {
    bip::shared_memory_object shm(bip::open_only, name.c_str(), bip::read_only);
    bip::mapped_region region(shm, bip::read_only, 0, VTDL_PERF_COUNTER_BLOCK_SIZE);
    vtPerfCounterBlock c;
    std::memcpy(&c, region.get_address(), sizeof(c));
    std::printf("counters %s:\n", name.c_str());
    const struct {
      const char* label;
      uint64_t value;
    } rows[] = {
        {"queries", c.query_count},           {"server queries", c.server_query_count},
        {"server failures", c.server_failures}, {"http errors", c.http_errors},
        {"timeouts", c.timeouts},             {"cache hits", c.cache_hits},
        {"cache hit %", c.cache_hit_percentage}, {"cache entries", c.cache_entries},
        {"connects", c.connects},             {"query time min ms", c.query_time_min},
        {"query time avg ms", c.query_time_avg}, {"query time max ms", c.query_time_max},
        {"server time avg ms", c.server_time_avg}, {"request bytes", c.request_header_bytes + c.request_body_bytes},
        {"response bytes", c.response_header_bytes + c.response_body_bytes},
        {"server checks", c.server_checks},   {"own-DNS queries", c.dns_queries},
    };
    for (const auto& row : rows) std::printf("  %-20s %llu\n", row.label, static_cast<unsigned long long>(row.value));
    return 0;
  } catch (const bip::interprocess_exception& e) {
    std::fprintf(stderr, "vantor: cannot open %s: %s\n", name.c_str(), e.what());
    return 1;
  }
}

}  // namespace vantor_tool
