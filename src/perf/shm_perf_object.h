// Performance counters of one engine type, kept in named shared memory so
// that a monitor in another process can read them.
//
// The block is 384 bytes: a status word, five process-shared reader-writer
// locks in 32-byte slots, and unsigned 64-bit counters in machine byte order
// (times in milliseconds). Every process using the same engine type maps the
// same object; the locks guard groups of counters:
//   lock 1 + lock 3  query count, cache hits, cache hit percentage
//   lock 2           server, time and traffic counters
//   lock 3           cache entry count
//   lock 4           taken only by ResetCounters
//   lock 5           own-DNS query count
// The server status check count is changed by an atomic increment.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/shared_memory.h"

namespace corvane::vantor {

// Room for one process-shared lock inside the block.
struct alignas(kSharedSlotLockAlign) ShmLockSlot {
  unsigned char bytes[kSharedSlotLockBytes];
};

// The shared layout. Offsets are fixed: monitors read them.
struct ShmPerfCounters {
  uint32_t status;                 // 0: 1 once a process has opened the block
  ShmLockSlot locks[5];            // 4
  uint32_t padding;                // 164
  uint64_t query_count;            // 168 queries asked
  uint64_t server_query_count;     // 176 failed transfers + transfers answered 200
  uint64_t server_time_total;      // 184
  uint64_t server_time_min;        // 192
  uint64_t server_time_avg;        // 200
  uint64_t server_time_max;        // 208
  uint64_t server_failures;        // 216 transfer errors
  uint64_t http_errors;            // 224 answers other than 200
  uint64_t timeouts;               // 232
  uint64_t reserved1;              // 240
  uint64_t query_time_total;       // 248
  uint64_t query_time_min;         // 256
  uint64_t query_time_avg;         // 264
  uint64_t query_time_max;         // 272
  uint64_t request_header_bytes;   // 280
  uint64_t request_body_bytes;     // 288
  uint64_t response_body_bytes;    // 296
  uint64_t response_header_bytes;  // 304
  uint64_t total_bytes;            // 312
  uint64_t connects;               // 320
  uint64_t hit_ratio_base;         // 328 never written here, kept by the reset
  uint64_t cache_entries;          // 336
  uint64_t cache_hits;             // 344
  uint64_t cache_hit_percentage;   // 352
  uint64_t reserved2;              // 360
  uint64_t server_checks;          // 368
  uint64_t dns_queries;            // 376
};

static_assert(sizeof(ShmPerfCounters) == 384, "the counter block is 384 bytes");
static_assert(offsetof(ShmPerfCounters, locks) == 4);
static_assert(offsetof(ShmPerfCounters, query_count) == 168);
static_assert(offsetof(ShmPerfCounters, timeouts) == 232);
static_assert(offsetof(ShmPerfCounters, query_time_total) == 248);
static_assert(offsetof(ShmPerfCounters, connects) == 320);
static_assert(offsetof(ShmPerfCounters, hit_ratio_base) == 328);
static_assert(offsetof(ShmPerfCounters, cache_entries) == 336);
static_assert(offsetof(ShmPerfCounters, server_checks) == 368);
static_assert(offsetof(ShmPerfCounters, dns_queries) == 376);

inline constexpr std::size_t kShmPerfBlockSize = sizeof(ShmPerfCounters);

// "PerfCounterOf" + "EngineType" + the engine type in decimal,
// e.g. PerfCounterOfEngineType1.
std::string PerfCounterObjectName(uint32_t engine_type);

class CShmPerfObjectEx {
 public:
  CShmPerfObjectEx();
  CShmPerfObjectEx(const CShmPerfObjectEx&) = delete;
  CShmPerfObjectEx& operator=(const CShmPerfObjectEx&) = delete;
  ~CShmPerfObjectEx();  // unmaps; the named object stays for monitors

  // Opens the named object, creating it (mode 0644) when it does not exist,
  // sizes it to the block and maps it. Only the process that creates the
  // object sets up the locks; one that attaches keeps them, since another
  // process may hold one. An object that belongs to another user (not root)
  // is not used. False (with nothing left open, and failure() saying why) on
  // any failure. Calling it again releases the previous mapping first.
  bool Initialize(const std::string& name);

  // Why the last Initialize failed; empty after a success.
  const std::string& failure() const noexcept { return failure_; }

  // Update operations. Each does nothing when the block is not mapped. A lock
  // that is not free within a few microseconds (its holder descheduled, dead
  // or hostile) loses that single update: a question never waits for the
  // counters.
  void CountQuery();               // queries + 1, percentage recomputed
  void AddQueryTime(uint32_t ms);  // query time total, min, avg, max
  void CountTimeout();             // time-outs + 1
  void CountFailure();             // server queries + 1, server failures + 1
  void CountHttpError();           // HTTP errors + 1
  void AddConnects(long n);        // connections + n
  void AddTraffic(uint64_t request_header, uint64_t request_body, uint64_t response_body,
                  uint64_t response_header);  // server queries + 1, byte sums, total
  void AddServerTime(uint32_t ms);            // server time total, min, avg, max
  void CountCacheHit();                       // cache hits + 1, percentage recomputed
  void SetCacheEntries(uint64_t n);           // cache entries = n
  void CountServerCheck();                    // server status checks + 1 (atomic)
  void CountDnsQuery();                       // own-DNS queries + 1
  uint64_t ReadDnsQueryCount() const;         // 0 when not mapped

  // Zeroes every counter except the status and the hit-ratio base correction.
  void ResetCounters();

  // Updates dropped by this object because a lock was not free in time.
  uint64_t DroppedUpdates() const noexcept { return dropped_.load(std::memory_order_relaxed); }

  bool IsMapped() const noexcept { return counters_ != nullptr; }
  const std::string& Name() const noexcept { return name_; }
  bool IsPersistent() const noexcept { return persistent_; }
  // The mapped block (null when not mapped), for readers in this process.
  const ShmPerfCounters* Counters() const noexcept { return counters_; }

 private:
  friend class SlotGuard;

  void Close() noexcept;

  std::string name_;
  std::string failure_;
  SharedMemoryBlock block_;
  ShmPerfCounters* counters_ = nullptr;
  mutable std::atomic<uint64_t> dropped_{0};  // written only when an update is dropped
  const bool persistent_ = true;
};

}  // namespace corvane::vantor
