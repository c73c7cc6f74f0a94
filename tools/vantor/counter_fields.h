// The fields of the counter block as vantor shows them: the JSON name (the
// member of vtPerfCounterBlock), the kind, the Prometheus metric with its
// help text, and the --interval column. docs/counters.md carries the same
// texts; the docs test compares them.
#pragma once

#include <cstddef>

#include "vantorlib_counters.h"

namespace vantor_tool {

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
inline const Field kFields[] = {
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
     "Subtracted from query_count for the cache hit percentage; the library never writes it and "
     "a reset keeps it."},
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

}  // namespace vantor_tool
