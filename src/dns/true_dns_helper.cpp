#include "dns/true_dns_helper.h"

#include <chrono>

#include "logging/log_msg_helper.h"

namespace corvane::vantor {

namespace {

int64_t SystemSeconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

bool DebugEnabled(const CCNamedLog* log) { return log && log->IsLevelEnabled(VT_DEBUG); }

}  // namespace

TrueDnsHelper::TrueDnsHelper(std::shared_ptr<CCNamedLog> logger,
                             std::shared_ptr<CShmPerfObjectEx> perf, Clock clock)
    : CommonLogger(std::move(logger)),
      perf_(std::move(perf)),
      clock_(clock ? std::move(clock) : Clock(SystemSeconds)) {}

TrueDnsHelper::~TrueDnsHelper() = default;

int64_t TrueDnsHelper::Now() const { return clock_(); }

void TrueDnsHelper::SetPurgeInterval(int64_t seconds) {
  CriticalSectionGuard guard(lock_);
  purge_interval_ = seconds;
}

int64_t TrueDnsHelper::PurgeInterval() const {
  CriticalSectionGuard guard(lock_);
  return purge_interval_;
}

size_t TrueDnsHelper::CacheSize() const {
  CriticalSectionGuard guard(lock_);
  return map_.size();
}

bool TrueDnsHelper::FindFromCache(const std::wstring& host, std::wstring* address) {
  if (!address) return false;
  CriticalSectionGuard guard(lock_);
  auto it = map_.find(host);
  if (it == map_.end()) return false;
  // With the initial interval of 0 an entry of age 0 is already expired, so SetPurgeInterval has
  // to give a positive value before the cache is of use. With 60, an entry stored at second 100 is
  // returned at 159 and removed by a lookup at 160.
  if (Now() - it->second.inserted < purge_interval_) {
    *address = it->second.address;
    VT_LOG(logger_, VT_DEBUG, "Find from cache [{0} -> {1}]", host, *address);
    return true;
  }
  VT_LOG(logger_, VT_DEBUG, "Remove cache item [{0} -> {1}]", host, it->second.address);
  map_.erase(it);
  return false;
}

void TrueDnsHelper::InsertCache(const std::wstring& host, const std::wstring& address) {
  CriticalSectionGuard guard(lock_);
  auto it = map_.find(host);
  if (it == map_.end()) {
    VT_LOG(logger_, VT_DEBUG, "Insert new entry into map [{0} -> {1}]", host, address);
    map_.emplace(host, Entry{address, Now()});
  } else {
    VT_LOG(logger_, VT_DEBUG, "Update map [{0} -> {1}]", host, address);
    it->second.address = address;
    it->second.inserted = Now();
  }
  DumpCache();
}

void TrueDnsHelper::DumpCache() {
  CriticalSectionGuard guard(lock_);
  if (!DebugEnabled(logger_.get())) return;
  for (const auto& [host, entry] : map_) {
    VT_LOG(logger_, VT_DEBUG, "Cache Item [{0} -> {1}]", host, entry.address);
  }
}

void TrueDnsHelper::PurgeCache() {
  CriticalSectionGuard guard(lock_);
  DumpCache();
  VT_LOG(logger_, VT_INFO, "Purge all True DNS cache");
  map_.clear();
}

KRDStatus TrueDnsHelper::Resolve(const std::wstring& host, int32_t family,
                                 std::vector<std::wstring>* addresses, ResolveContext* context) {
  if (!context) return TrueDnsResolve(logger_.get(), host, family, addresses);
  DnsResolveOutcome outcome;
  const KRDStatus status =
      TrueDnsResolve(logger_.get(), host, family, addresses, context->should_stop, &outcome);
  context->client_busy = context->client_busy || outcome.client_busy;
  context->stopped = context->stopped || outcome.stopped;
  return status;
}

// The address list must not be null. A failure comes back as KRD_RESOLVE_FAIL whatever status the
// client gave, so a caller that has to tell a stop or a busy client from a real failure must read
// the context.
KRDStatus TrueDnsHelper::ResolveBaseOnAF(const std::wstring& host, int32_t family,
                                         int32_t preference, std::vector<std::wstring>* addresses,
                                         ResolveContext* context) {
  int32_t first = kDnsFamilyNone;
  int32_t fallback = -1;  // none
  if (family == kDnsFamilyIPv4 || family == kDnsFamilyIPv6) {
    first = family;
  } else if (family == kDnsFamilyNone) {
    const bool v6_first = preference == 0 || preference == kDnsFamilyIPv6;
    first = v6_first ? kDnsFamilyIPv6 : kDnsFamilyIPv4;
    fallback = v6_first ? kDnsFamilyIPv4 : kDnsFamilyIPv6;
  }

  VT_LOG(logger_, VT_DEBUG, "Resolve {0} to {1}", host, DnsFamilyName(first));
  KRDStatus status = Resolve(host, first, addresses, context);
  const bool stopped = context && context->stopped;
  // A stop skips the second family, but a busy client does not, since it may be free by the time
  // of the second attempt.
  if (fallback >= 0 && !stopped && !CheckResult(status, *addresses)) {
    VT_LOG(logger_, VT_DEBUG, "Resolve {0} to {1} failed, now resolve to {2}", host,
           DnsFamilyName(first), DnsFamilyName(fallback));
    status = Resolve(host, fallback, addresses, context);
  }
  return CheckResult(status, *addresses) ? status : KRD_RESOLVE_FAIL;
}

bool TrueDnsHelper::CheckResult(KRDStatus status, const std::vector<std::wstring>& addresses) {
  if (status != KRD_OK) {
    VT_LOG(logger_, VT_WARN, "Resolve failed, rc is {0}", LogMsgHelper::GetMsg(status));
    return false;
  }
  if (addresses.empty()) {
    VT_LOG(logger_, VT_WARN, "Resolve failed, did not get any IP");
    return false;
  }
  // An empty address stands for a failure in the cache, so it must not pass as a result. Only the
  // first address is checked because CheckCacheAndResolve uses no other.
  if (addresses.front().empty()) {
    VT_LOG(logger_, VT_WARN, "Resolve failed, first IP is an empty string");
    return false;
  }
  VT_LOG(logger_, VT_DEBUG, "Resolve successfully.");
  return true;
}

void TrueDnsHelper::UpdatePerfCounter() {
  if (!perf_) {
    VT_LOG(logger_, VT_WARN, "Performance counter has not been initialized.");
    return;
  }
  perf_->CountDnsQuery();
  if (DebugEnabled(logger_.get())) {
    VT_LOG(logger_, VT_DEBUG, "True DNS Query Count is {0}", perf_->ReadDnsQueryCount());
  }
}

KRDStatus TrueDnsHelper::CheckCacheAndResolve(const std::wstring& host, int32_t family,
                                              int32_t preference, std::wstring* address) {
  // With an empty stop check the caller has no way to end the wait early.
  return CheckCacheAndResolve(host, family, preference, address, DnsStopCheck{});
}

KRDStatus TrueDnsHelper::CheckCacheAndResolve(const std::wstring& host, int32_t family,
                                              int32_t preference, std::wstring* address,
                                              const DnsStopCheck& should_stop) {
  if (!address) return KRD_INVALID_PARAMS;
  VT_LOG(logger_, VT_DEBUG, "Check cache");
  if (FindFromCache(host, address)) {
    // A hit on a failed entry has also set the caller's address to an empty string.
    return address->empty() ? KRD_RESOLVE_FAIL : KRD_OK;
  }

  std::vector<std::wstring> addresses;
  ResolveContext context;
  context.should_stop = should_stop;
  // Two threads that miss the same host can both get here; the later InsertCache then updates the
  // entry of the earlier one.
  const KRDStatus status = ResolveBaseOnAF(host, family, preference, &addresses, &context);
  UpdatePerfCounter();

  if (status != KRD_OK) {
    if (context.stopped || context.client_busy) {
      // Says nothing about the host: ask again next time.
      VT_LOG(logger_, VT_WARN, "Resolve failed. Not cached, the resolution was {0}",
             context.stopped ? "stopped" : "refused while another one ran");
      return status;
    }
    VT_LOG(logger_, VT_WARN, "Resolve failed. Insert cache with empty string");
    InsertCache(host, L"");
    return status;
  }
  *address = addresses.front();
  VT_LOG(logger_, VT_DEBUG, "Insert cache");
  InsertCache(host, *address);
  return KRD_OK;
}

}  // namespace corvane::vantor
