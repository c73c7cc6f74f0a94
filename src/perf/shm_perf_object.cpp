/*
 * Keeps performance counters in a named shared memory block that several processes can update at
 * once. Initialize maps the block and sets the counter pointer; before that succeeds, and again
 * after Close, updates return without effect. Most updates take the slot locks covering their
 * fields, in ascending order, and change nothing when a lock cannot be had in time. Percentages,
 * averages and totals are recomputed under the same locks as the values they are derived from.
 */
#include "perf/shm_perf_object.h"

#include <atomic>
#include <chrono>
#include <cstring>

namespace corvane::vantor {

namespace {

// The counters are plain uint64_t fields accessed through atomic_ref, which is valid only if their
// natural alignment is enough for it.
static_assert(std::atomic_ref<uint64_t>::required_alignment <= alignof(uint64_t));

enum SlotIndex : int { kLock1 = 0, kLock2 = 1, kLock3 = 2, kLock4 = 3, kLock5 = 4 };

// The shared locks are held for a few instructions. One not free within this
// time is held by another process or thread that is descheduled or means
// harm: the update is dropped rather than making a question wait. A lock
// left by a process that died is taken back at that point.
constexpr std::chrono::nanoseconds kLockTry = std::chrono::microseconds(4);

}  // namespace

// Exclusive or shared ownership of one slot's lock for a scope, tried for a
// bounded time.
class SlotGuard {
 public:
  // The block must be mapped, since the slot is looked up in it at once. A failed try is added to
  // the dropped count, and the caller must test the guard before touching any counter.
  SlotGuard(const CShmPerfObjectEx& perf, int index, bool exclusive)
      : slot_(perf.counters_->locks[index]), exclusive_(exclusive) {
    owned_ = TryLockSharedSlot(slot_, exclusive_, kLockTry);
    if (!owned_) {
      perf.dropped_.fetch_add(1, std::memory_order_relaxed);
    }
  }
  SlotGuard(const SlotGuard&) = delete;
  SlotGuard& operator=(const SlotGuard&) = delete;
  ~SlotGuard() {
    // Unlocking a slot that was never obtained would release another holder's lock.
    if (!owned_) return;
    UnlockSharedSlot(slot_, exclusive_);
  }
  explicit operator bool() const noexcept { return owned_; }

 private:
  void* slot_;
  bool exclusive_;
  bool owned_ = false;
};

namespace {

// The query count is written under locks 1 and 3 but read under lock 2 for
// the query time average.
std::atomic_ref<uint64_t> QueryCount(ShmPerfCounters* c) {
  return std::atomic_ref<uint64_t>(c->query_count);
}

// Needs locks 1 and 3. With base 10, 60 queries and 20 hits the result is 2000 / 50 = 40; the
// division drops any fraction. No queries beyond the base gives 0 instead of a division by zero.
void RecomputeHitPercentage(ShmPerfCounters* c) {
  const uint64_t asked = QueryCount(c).load(std::memory_order_relaxed);
  const uint64_t base = c->hit_ratio_base;
  c->cache_hit_percentage = asked == base ? 0 : c->cache_hits * 100 / (asked - base);
}

// Total, minimum (0 means not set yet), average over `count`, maximum.
void AddTime(uint64_t ms, uint64_t count, uint64_t& total, uint64_t& min, uint64_t& avg,
             uint64_t& max) {
  // Times of 30 and then 10 with a count of 2 give total 40, minimum 10, average 20 and maximum
  // 30. The count is raised by other methods, so the average includes a sample properly only once
  // its query has been counted.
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
  // The pointer refers into the block, so it is cleared before the block is closed.
  counters_ = nullptr;
  block_.Close();
}

// May be called again, as it closes the previous block first. On failure the object stays unmapped
// and failure_ holds the reason.
bool CShmPerfObjectEx::Initialize(const std::string& name) {
  Close();
  failure_.clear();
  std::error_code error;
  const SharedMemoryOpen opened = block_.Open(name, kShmPerfBlockSize, &error);
  switch (opened) {
    case SharedMemoryOpen::kCreated:
    case SharedMemoryOpen::kAttached:
      break;
    case SharedMemoryOpen::kForeignOwner:
      failure_ = "shared memory " + name + " belongs to another user, not used";
      return false;
    case SharedMemoryOpen::kNotRegular:
      failure_ = "shared memory " + name + " is not a shared-memory object, not used";
      return false;
    case SharedMemoryOpen::kFailed:
      failure_ = "cannot open shared memory " + name + ": " + error.message();
      return false;
  }
  auto* counters = static_cast<ShmPerfCounters*>(block_.data());
  // A block cut short by a creator that died was extended with zero bytes,
  // which the locks read as unlocked.
  if (opened == SharedMemoryOpen::kCreated) {
    // Only the creator constructs the locks; an attaching process may find them in use, and
    // constructing them again would destroy their state.
    for (auto& slot : counters->locks) ConstructSharedSlotLock(slot);
    std::atomic_ref<uint64_t>(counters->server_checks).store(0);
  }
  std::atomic_ref<uint32_t>(counters->status).store(1);
  counters_ = counters;
  name_ = name;
  return true;
}

// Lock 1 is taken before lock 3, as in CountCacheHit and ResetCounters, so these cannot each hold
// the lock another is trying for. If lock 3 fails, lock 1 is released and nothing has changed.
void CShmPerfObjectEx::CountQuery() {
  if (!counters_) return;
  SlotGuard first(*this, kLock1, true);
  if (!first) return;
  SlotGuard third(*this, kLock3, true);
  if (!third) return;
  QueryCount(counters_).fetch_add(1, std::memory_order_relaxed);
  RecomputeHitPercentage(counters_);
}

// Does not count the query itself; CountQuery must be called for it as well, or the percentage is
// taken over too few queries.
void CShmPerfObjectEx::CountCacheHit() {
  if (!counters_) return;
  SlotGuard first(*this, kLock1, true);
  if (!first) return;
  SlotGuard third(*this, kLock3, true);
  if (!third) return;
  ++counters_->cache_hits;
  RecomputeHitPercentage(counters_);
}

void CShmPerfObjectEx::AddQueryTime(uint32_t ms) {
  if (!counters_) return;
  SlotGuard lock(*this, kLock2, true);
  if (!lock) return;
  auto* c = counters_;
  AddTime(ms, QueryCount(c).load(std::memory_order_relaxed), c->query_time_total, c->query_time_min,
          c->query_time_avg, c->query_time_max);
}

// The average divides by the server query count, which AddTraffic and CountFailure raise.
void CShmPerfObjectEx::AddServerTime(uint32_t ms) {
  if (!counters_) return;
  SlotGuard lock(*this, kLock2, true);
  if (!lock) return;
  auto* c = counters_;
  AddTime(ms, c->server_query_count, c->server_time_total, c->server_time_min, c->server_time_avg,
          c->server_time_max);
}

void CShmPerfObjectEx::CountTimeout() {
  if (!counters_) return;
  SlotGuard lock(*this, kLock2, true);
  if (!lock) return;
  ++counters_->timeouts;
}

// Raises the server query count just as AddTraffic does, so calling both for one request counts it
// twice.
void CShmPerfObjectEx::CountFailure() {
  if (!counters_) return;
  SlotGuard lock(*this, kLock2, true);
  if (!lock) return;
  ++counters_->server_query_count;
  ++counters_->server_failures;
}

void CShmPerfObjectEx::CountHttpError() {
  if (!counters_) return;
  SlotGuard lock(*this, kLock2, true);
  if (!lock) return;
  ++counters_->http_errors;
}

void CShmPerfObjectEx::AddConnects(long n) {
  // A negative number would turn into a huge unsigned value when cast.
  if (!counters_ || n <= 0) return;
  SlotGuard lock(*this, kLock2, true);
  if (!lock) return;
  counters_->connects += static_cast<uint64_t>(n);
}

void CShmPerfObjectEx::AddTraffic(uint64_t request_header, uint64_t request_body,
                                  uint64_t response_body, uint64_t response_header) {
  if (!counters_) return;
  SlotGuard lock(*this, kLock2, true);
  if (!lock) return;
  auto* c = counters_;
  ++c->server_query_count;
  c->request_header_bytes += request_header;
  c->request_body_bytes += request_body;
  c->response_body_bytes += response_body;
  c->response_header_bytes += response_header;
  // Derived from the four running sums, so it always agrees with them: 100, 50, 2000 and 300 bytes
  // give 2450.
  c->total_bytes = c->request_header_bytes + c->request_body_bytes + c->response_body_bytes +
                   c->response_header_bytes;
}

void CShmPerfObjectEx::SetCacheEntries(uint64_t n) {
  if (!counters_) return;
  SlotGuard lock(*this, kLock3, true);
  if (!lock) return;
  counters_->cache_entries = n;
}

// Uses an atomic addition instead of a slot lock, so this count is not dropped when the locks are
// busy.
void CShmPerfObjectEx::CountServerCheck() {
  if (!counters_) return;
  std::atomic_ref<uint64_t>(counters_->server_checks).fetch_add(1);
}

void CShmPerfObjectEx::CountDnsQuery() {
  if (!counters_) return;
  SlotGuard lock(*this, kLock5, true);
  if (!lock) return;
  ++counters_->dns_queries;
}

// Shared ownership lets readers overlap. A result of 0 can also mean that no block is mapped or
// the lock was busy.
uint64_t CShmPerfObjectEx::ReadDnsQueryCount() const {
  if (!counters_) return 0;
  SlotGuard lock(*this, kLock5, false);
  if (!lock) return 0;
  return counters_->dns_queries;
}

// All five locks are held before the first write, so a busy lock leaves every counter as it was.
void CShmPerfObjectEx::ResetCounters() {
  if (!counters_) return;
  auto* c = counters_;
  // Declaration order takes locks 1 to 5; destruction releases 5 to 1.
  SlotGuard l1(*this, kLock1, true);
  if (!l1) return;
  SlotGuard l2(*this, kLock2, true);
  if (!l2) return;
  SlotGuard l3(*this, kLock3, true);
  if (!l3) return;
  SlotGuard l4(*this, kLock4, true);
  if (!l4) return;
  SlotGuard l5(*this, kLock5, true);
  if (!l5) return;

  QueryCount(c).store(0, std::memory_order_relaxed);
  auto* first = reinterpret_cast<unsigned char*>(&c->server_query_count);
  // Clears the 152 bytes from server_query_count up to, but not including, hit_ratio_base. This
  // depends on the field order of the structure: a field moved into or out of that range changes
  // what is reset.
  std::memset(first, 0,
              reinterpret_cast<unsigned char*>(&c->hit_ratio_base) - first);  // 176..327
  c->cache_entries = 0;
  c->cache_hits = 0;
  c->cache_hit_percentage = 0;
  c->reserved2 = 0;
  // Atomic because CountServerCheck takes no lock and may run during the reset.
  std::atomic_ref<uint64_t>(c->server_checks).store(0);
  c->dns_queries = 0;
}

}  // namespace corvane::vantor
