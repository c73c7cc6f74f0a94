#include "perf/shm_perf_object.h"

#include <atomic>
#include <cstring>
#include <exception>
#include <memory>
#include <new>

#include <boost/date_time/posix_time/posix_time_types.hpp>
#include <boost/interprocess/exceptions.hpp>
#include <boost/interprocess/mapped_region.hpp>
#include <boost/interprocess/shared_memory_object.hpp>
#include <boost/interprocess/sync/interprocess_upgradable_mutex.hpp>

#if defined(__SANITIZE_THREAD__)
#include <mutex>
#endif

namespace corvane::vantor {

namespace bip = boost::interprocess;

namespace {

using SlotMutex = bip::interprocess_upgradable_mutex;

static_assert(sizeof(SlotMutex) <= sizeof(ShmLockSlot),
              "the process-shared lock must fit its 32-byte slot");
static_assert(alignof(SlotMutex) <= alignof(ShmLockSlot),
              "the process-shared lock must be aligned by its slot");
static_assert(std::atomic_ref<uint64_t>::required_alignment <= alignof(uint64_t));

enum SlotIndex : int { kLock1 = 0, kLock2 = 1, kLock3 = 2, kLock4 = 3, kLock5 = 4 };

// A lock held by a process that died is never released; an update waits this
// long for it and is then dropped instead of stalling the caller for good.
constexpr long kLockWaitMs = 3000;

SlotMutex* MutexAt(ShmPerfCounters* c, int index) {
  return std::launder(reinterpret_cast<SlotMutex*>(c->locks[index].bytes));
}

boost::posix_time::ptime LockDeadline() {
  return boost::posix_time::microsec_clock::universal_time() +
         boost::posix_time::milliseconds(kLockWaitMs);
}

#if defined(__SANITIZE_THREAD__)
// The emulated locks synchronise through inline assembly the thread sanitizer
// cannot see. A process-local mutex per slot, taken around each shared lock,
// gives it the ordering between threads of this process.
std::mutex& LocalGate(int index) {
  static std::mutex gates[5];
  return gates[index];
}
#endif

// Exclusive or shared ownership of one slot's lock for a scope.
class SlotGuard {
 public:
  SlotGuard(ShmPerfCounters* c, int index, bool exclusive)
      : mutex_(MutexAt(c, index)), exclusive_(exclusive) {
#if defined(__SANITIZE_THREAD__)
    gate_ = &LocalGate(index);
    gate_->lock();
#endif
    try {
      owned_ = exclusive_ ? mutex_->timed_lock(LockDeadline())
                          : mutex_->timed_lock_sharable(LockDeadline());
    } catch (const bip::interprocess_exception&) {
      owned_ = false;
    }
#if defined(__SANITIZE_THREAD__)
    if (!owned_) gate_->unlock();
#endif
  }
  SlotGuard(const SlotGuard&) = delete;
  SlotGuard& operator=(const SlotGuard&) = delete;
  ~SlotGuard() {
    if (!owned_) return;
    try {
      if (exclusive_) {
        mutex_->unlock();
      } else {
        mutex_->unlock_sharable();
      }
    } catch (const bip::interprocess_exception&) {
    }
#if defined(__SANITIZE_THREAD__)
    gate_->unlock();
#endif
  }
  explicit operator bool() const noexcept { return owned_; }

 private:
  SlotMutex* mutex_;
  bool exclusive_;
  bool owned_ = false;
#if defined(__SANITIZE_THREAD__)
  std::mutex* gate_ = nullptr;
#endif
};

// The query count is written under locks 1 and 3 but read under lock 2 for
// the query time average.
std::atomic_ref<uint64_t> QueryCount(ShmPerfCounters* c) {
  return std::atomic_ref<uint64_t>(c->query_count);
}

void RecomputeHitPercentage(ShmPerfCounters* c) {
  const uint64_t asked = QueryCount(c).load(std::memory_order_relaxed);
  const uint64_t base = c->hit_ratio_base;
  c->cache_hit_percentage = asked == base ? 0 : c->cache_hits * 100 / (asked - base);
}

// Total, minimum (0 means not set yet), average over `count`, maximum.
void AddTime(uint64_t ms, uint64_t count, uint64_t& total, uint64_t& min, uint64_t& avg,
             uint64_t& max) {
  total += ms;
  if (min == 0 || min >= ms) min = ms;
  avg = count == 0 ? 0 : total / count;
  if (ms > max) max = ms;
}

}  // namespace

std::string PerfCounterObjectName(uint32_t engine_type) {
  return "PerfCounterOf" + std::string("EngineType") + std::to_string(engine_type);
}

CShmPerfObjectEx::CShmPerfObjectEx() = default;

CShmPerfObjectEx::~CShmPerfObjectEx() { Close(); }

void CShmPerfObjectEx::Close() noexcept {
  counters_ = nullptr;
  region_.reset();
  shm_.reset();
}

bool CShmPerfObjectEx::Initialize(const std::string& name) {
  Close();
  try {
    bool created = false;
    std::unique_ptr<bip::shared_memory_object> shm;
    try {
      shm = std::make_unique<bip::shared_memory_object>(bip::create_only, name.c_str(),
                                                        bip::read_write);
      created = true;
    } catch (const bip::interprocess_exception& e) {
      if (e.get_error_code() != bip::already_exists_error) throw;
      shm = std::make_unique<bip::shared_memory_object>(bip::open_only, name.c_str(),
                                                        bip::read_write);
    }

    bip::offset_t size = 0;
    if (!shm->get_size(size) || size != static_cast<bip::offset_t>(kShmPerfBlockSize)) {
      // A block cut short by a creator that died is extended with zero bytes,
      // which the emulated locks read as unlocked.
      shm->truncate(static_cast<bip::offset_t>(kShmPerfBlockSize));
    }
    auto region = std::make_unique<bip::mapped_region>(*shm, bip::read_write, 0, kShmPerfBlockSize);
    auto* counters = static_cast<ShmPerfCounters*>(region->get_address());

    if (created) {
      for (auto& slot : counters->locks) {
        ::new (static_cast<void*>(slot.bytes)) SlotMutex();
      }
      std::atomic_ref<uint64_t>(counters->server_checks).store(0);
    }
    std::atomic_ref<uint32_t>(counters->status).store(1);

    shm_ = std::move(shm);
    region_ = std::move(region);
    counters_ = counters;
    name_ = name;
    return true;
  } catch (const std::exception&) {
    Close();
    return false;
  }
}

void CShmPerfObjectEx::CountQuery() {
  if (!counters_) return;
  SlotGuard first(counters_, kLock1, true);
  if (!first) return;
  SlotGuard third(counters_, kLock3, true);
  if (!third) return;
  QueryCount(counters_).fetch_add(1, std::memory_order_relaxed);
  RecomputeHitPercentage(counters_);
}

void CShmPerfObjectEx::CountCacheHit() {
  if (!counters_) return;
  SlotGuard first(counters_, kLock1, true);
  if (!first) return;
  SlotGuard third(counters_, kLock3, true);
  if (!third) return;
  ++counters_->cache_hits;
  RecomputeHitPercentage(counters_);
}

void CShmPerfObjectEx::AddQueryTime(uint32_t ms) {
  if (!counters_) return;
  SlotGuard lock(counters_, kLock2, true);
  if (!lock) return;
  auto* c = counters_;
  AddTime(ms, QueryCount(c).load(std::memory_order_relaxed), c->query_time_total,
          c->query_time_min, c->query_time_avg, c->query_time_max);
}

void CShmPerfObjectEx::AddServerTime(uint32_t ms) {
  if (!counters_) return;
  SlotGuard lock(counters_, kLock2, true);
  if (!lock) return;
  auto* c = counters_;
  AddTime(ms, c->server_query_count, c->server_time_total, c->server_time_min,
          c->server_time_avg, c->server_time_max);
}

void CShmPerfObjectEx::CountTimeout() {
  if (!counters_) return;
  SlotGuard lock(counters_, kLock2, true);
  if (!lock) return;
  ++counters_->timeouts;
}

void CShmPerfObjectEx::CountFailure() {
  if (!counters_) return;
  SlotGuard lock(counters_, kLock2, true);
  if (!lock) return;
  ++counters_->server_query_count;
  ++counters_->server_failures;
}

void CShmPerfObjectEx::CountHttpError() {
  if (!counters_) return;
  SlotGuard lock(counters_, kLock2, true);
  if (!lock) return;
  ++counters_->http_errors;
}

void CShmPerfObjectEx::AddConnects(long n) {
  if (!counters_ || n <= 0) return;
  SlotGuard lock(counters_, kLock2, true);
  if (!lock) return;
  counters_->connects += static_cast<uint64_t>(n);
}

void CShmPerfObjectEx::AddTraffic(uint64_t request_header, uint64_t request_body,
                                  uint64_t response_body, uint64_t response_header) {
  if (!counters_) return;
  SlotGuard lock(counters_, kLock2, true);
  if (!lock) return;
  auto* c = counters_;
  ++c->server_query_count;
  c->request_header_bytes += request_header;
  c->request_body_bytes += request_body;
  c->response_body_bytes += response_body;
  c->response_header_bytes += response_header;
  c->total_bytes = c->request_header_bytes + c->request_body_bytes + c->response_body_bytes +
                   c->response_header_bytes;
}

void CShmPerfObjectEx::SetCacheEntries(uint64_t n) {
  if (!counters_) return;
  SlotGuard lock(counters_, kLock3, true);
  if (!lock) return;
  counters_->cache_entries = n;
}

void CShmPerfObjectEx::CountServerCheck() {
  if (!counters_) return;
  std::atomic_ref<uint64_t>(counters_->server_checks).fetch_add(1);
}

void CShmPerfObjectEx::CountDnsQuery() {
  if (!counters_) return;
  SlotGuard lock(counters_, kLock5, true);
  if (!lock) return;
  ++counters_->dns_queries;
}

uint64_t CShmPerfObjectEx::ReadDnsQueryCount() const {
  if (!counters_) return 0;
  SlotGuard lock(counters_, kLock5, false);
  if (!lock) return 0;
  return counters_->dns_queries;
}

void CShmPerfObjectEx::ResetCounters() {
  if (!counters_) return;
  auto* c = counters_;
  // Declaration order takes locks 1 to 5; destruction releases 5 to 1.
  SlotGuard l1(c, kLock1, true);
  if (!l1) return;
  SlotGuard l2(c, kLock2, true);
  if (!l2) return;
  SlotGuard l3(c, kLock3, true);
  if (!l3) return;
  SlotGuard l4(c, kLock4, true);
  if (!l4) return;
  SlotGuard l5(c, kLock5, true);
  if (!l5) return;

  QueryCount(c).store(0, std::memory_order_relaxed);
  auto* first = reinterpret_cast<unsigned char*>(&c->server_query_count);
  std::memset(first, 0,
              reinterpret_cast<unsigned char*>(&c->hit_ratio_base) - first);  // 176..327
  c->cache_entries = 0;
  c->cache_hits = 0;
  c->cache_hit_percentage = 0;
  c->reserved2 = 0;
  std::atomic_ref<uint64_t>(c->server_checks).store(0);
  c->dns_queries = 0;
}

}  // namespace corvane::vantor
