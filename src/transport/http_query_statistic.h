// HttpQueryStatistic: carries the figures of every successful HTTP transfer
// of a service into its shared-memory counters. Shared by the service's
// worker threads and its server status checks.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/critical_section_lock.h"

namespace corvane::vantor {

class CShmPerfObjectEx;

class HttpQueryStatistic {
 public:
  // `counters` may be null: the calls then change nothing.
  explicit HttpQueryStatistic(std::shared_ptr<CShmPerfObjectEx> counters);
  ~HttpQueryStatistic();
  HttpQueryStatistic(const HttpQueryStatistic&) = delete;
  HttpQueryStatistic& operator=(const HttpQueryStatistic&) = delete;

  // Byte counts of one transfer: request header and body, response header
  // and body.
  void AddQuery(uint64_t requestHeaderBytes, uint64_t requestBodyBytes,
                uint64_t responseHeaderBytes, uint64_t responseBodyBytes);
  // Total time of one transfer; the fraction of a millisecond is dropped.
  void AddTotalTime(double milliseconds);

  const std::shared_ptr<CShmPerfObjectEx>& Counters() const noexcept { return counters_; }

 private:
  // Serialises the updates of the counter block, which lives in shared
  // memory rather than in a member: nothing here is guarded by it, and
  // counters_ itself is fixed at construction.
  CriticalSectionLock lock_;
  std::shared_ptr<CShmPerfObjectEx> counters_;
};

}  // namespace corvane::vantor
