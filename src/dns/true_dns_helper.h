// The front end of the own name resolution: a cache of host-to-address
// entries in front of the own DNS client, shared by the HTTP clients of one
// service.
//
// A failed resolution is cached as an empty address, so that a host that
// cannot be resolved is not queried again until its entry expires. An entry
// is valid while its age in seconds is strictly below the purge interval.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "common/krd_status.h"
#include "common/thread_annotations.h"
#include "dns/true_dns_wrapper.h"
#include "logging/log.h"
#include "perf/shm_perf_object.h"
#include "platform/critical_section_lock.h"

namespace corvane::vantor {

class TrueDnsHelper : public CommonLogger {
 public:
  // Seconds since 1970-01-01 UTC.
  using Clock = std::function<int64_t()>;

  // Per-call facts that travel with one resolution: the caller's stop check
  // and what the DNS client reported beside the status.
  struct ResolveContext {
    DnsStopCheck should_stop;
    bool client_busy = false;
    bool stopped = false;
  };

  // `perf` may be null; `clock` defaults to the system clock.
  TrueDnsHelper(std::shared_ptr<CCNamedLog> logger, std::shared_ptr<CShmPerfObjectEx> perf,
                Clock clock = {});
  TrueDnsHelper(const TrueDnsHelper&) = delete;
  TrueDnsHelper& operator=(const TrueDnsHelper&) = delete;
  virtual ~TrueDnsHelper();

  virtual void SetPurgeInterval(int64_t seconds);
  virtual bool FindFromCache(const std::wstring& host, std::wstring* address);
  virtual void InsertCache(const std::wstring& host, const std::wstring& address);
  virtual void PurgeCache();
  virtual void DumpCache();
  // One resolution with the DNS client.
  virtual KRDStatus Resolve(const std::wstring& host, int32_t family,
                            std::vector<std::wstring>* addresses,
                            ResolveContext* context = nullptr);
  // family 1 or 2: that family only; 0: IPv6 then IPv4 for preference 0 or 2,
  // IPv4 then IPv6 otherwise; any other value: family "NONE".
  virtual KRDStatus ResolveBaseOnAF(const std::wstring& host, int32_t family, int32_t preference,
                                    std::vector<std::wstring>* addresses,
                                    ResolveContext* context = nullptr);
  // The entry used by the HTTP client: the cached address, or a resolution
  // whose first address (or failure) is cached. KRD_OK with `*address` set;
  // KRD_RESOLVE_FAIL for a cached failure; KRD_INVALID_PARAMS without
  // `address`; otherwise the resolution's status with `*address` untouched.
  virtual KRDStatus CheckCacheAndResolve(const std::wstring& host, int32_t family,
                                         int32_t preference, std::wstring* address);
  virtual void UpdatePerfCounter();
  virtual bool CheckResult(KRDStatus status, const std::vector<std::wstring>& addresses);

  // The same with the caller's stop check: a resolution waiting for an
  // answer gives up as soon as it returns true. A resolution that was
  // stopped, or that found the process's DNS client busy with another one,
  // is not cached as a failure.
  KRDStatus CheckCacheAndResolve(const std::wstring& host, int32_t family, int32_t preference,
                                 std::wstring* address, const DnsStopCheck& should_stop);

  int64_t PurgeInterval() const;
  size_t CacheSize() const;

 private:
  struct Entry {
    std::wstring address;  // empty: the resolution failed
    int64_t inserted = 0;  // seconds since 1970
  };

  int64_t Now() const;

  std::shared_ptr<CShmPerfObjectEx> perf_;
  mutable CriticalSectionLock lock_;
  std::map<std::wstring, Entry> map_ VT_GUARDED_BY(lock_);
  int64_t purge_interval_ VT_GUARDED_BY(lock_) = 0;
  Clock clock_;
};

}  // namespace corvane::vantor
