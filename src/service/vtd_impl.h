// The parts a service object owns. Private to the service layer.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "config/vt_configure.h"
#include "platform/event.h"
#include "service/vtd.h"

namespace corvane::vantor {

class BucketManager;
class CloudQueryThread;
class ConnectionPool;
class CShmPerfObjectEx;
class HttpQueryStatistic;
class TrueDnsHelper;

struct VTD::Impl {
  std::shared_ptr<CCNamedLog> logger;
  std::shared_ptr<VtConfigure> config;
  std::shared_ptr<CShmPerfObjectEx> counters;
  std::shared_ptr<HttpQueryStatistic> stats;
  std::shared_ptr<BucketManager> pool;
  std::shared_ptr<TrueDnsHelper> dns;
  // The connections callers send their questions on (ThreadCount of them);
  // the workers take the overflow and the hand-overs.
  std::shared_ptr<ConnectionPool> connections;
  std::vector<std::shared_ptr<CloudQueryThread>> workers;

  // The stop event exists from a successful start until Deinitialize. Queries
  // test `initialised` (the event exists) and `running` without a lock.
  std::unique_ptr<Event> stop_event;
  std::atomic<bool> initialised{false};
  std::atomic<bool> running{false};

  // Measures the time since the first stop request (the stop budget). Stop
  // requests may come on several threads at once: the first one sets the
  // time, and every later reader sees it through the flag.
  std::once_flag shutdown_clock_started;
  std::chrono::steady_clock::time_point shutdown_start;

  std::function<bool()> freeing_probe;

  // Serialises the lazy creation of the DNS helper by concurrent probes.
  std::mutex dns_mutex;

  // The counters and statistics are released by Deinitialize while calls
  // that started earlier may still read them; both go through this lock.
  mutable std::mutex parts_mutex;
  std::shared_ptr<CShmPerfObjectEx> SharedCounters() const {
    std::lock_guard<std::mutex> lock(parts_mutex);
    return counters;
  }
  std::shared_ptr<HttpQueryStatistic> SharedStats() const {
    std::lock_guard<std::mutex> lock(parts_mutex);
    return stats;
  }

  // VTDL_NOT_INIT or VTDL_SERVICE_STOPPED (with the given ERROR line, logged
  // as `function`) unless the service runs; else VTDL_OK.
  int32_t CheckRunning(const char* function, int line, const char* not_init_message,
                       const char* stopped_message) const {
    if (initialised.load() && running.load()) return VTDL_OK;
    return ReportNotRunning(function, line, not_init_message, stopped_message);
  }
  // CheckRunning's answer and ERROR line once the service was found not running.
  int32_t ReportNotRunning(const char* function, int line, const char* not_init_message,
                           const char* stopped_message) const;

  // The value of an integer key (0 for a key the table does not have).
  int32_t ReadInteger(int32_t key) const noexcept { return config->IntegerValue(key); }
  std::wstring ReadString(int32_t key) const;
  std::shared_ptr<TrueDnsHelper> DnsHelper(bool create);
};

}  // namespace corvane::vantor
