#include "transport/http_query_statistic.h"

#include <cmath>
#include <limits>

#include "perf/shm_perf_object.h"

namespace corvane::vantor {

HttpQueryStatistic::HttpQueryStatistic(std::shared_ptr<CShmPerfObjectEx> counters)
    : counters_(std::move(counters)) {}

HttpQueryStatistic::~HttpQueryStatistic() = default;

void HttpQueryStatistic::AddQuery(uint64_t requestHeaderBytes, uint64_t requestBodyBytes,
                                  uint64_t responseHeaderBytes, uint64_t responseBodyBytes) {
  CriticalSectionGuard guard(lock_);
  // The counters take the response body before the response header.
  if (counters_) {
    counters_->AddTraffic(requestHeaderBytes, requestBodyBytes, responseBodyBytes,
                          responseHeaderBytes);
  }
}

void HttpQueryStatistic::AddTotalTime(double milliseconds) {
  CriticalSectionGuard guard(lock_);
  if (!counters_) return;
  uint32_t ms = 0;
  // NaN, infinities and negative times count as 0. The upper bound is tested before the cast
  // because converting a double beyond the uint32_t range is undefined; 12.9 becomes 12.
  if (std::isfinite(milliseconds) && milliseconds > 0) {
    ms = milliseconds >= static_cast<double>(std::numeric_limits<uint32_t>::max())
             ? std::numeric_limits<uint32_t>::max()
             : static_cast<uint32_t>(milliseconds);
  }
  counters_->AddServerTime(ms);
}

}  // namespace corvane::vantor
