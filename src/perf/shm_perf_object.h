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
#include "vantorlib_counters.h"

namespace corvane::vantor {

// The shared layout is the public one: monitors read its fixed offsets.
using ShmPerfCounters = vtPerfCounterBlock;

static_assert(sizeof(ShmPerfCounters) == VTDL_PERF_COUNTER_BLOCK_SIZE);
static_assert(sizeof(ShmPerfCounters::locks[0]) == kSharedSlotLockBytes);
static_assert(offsetof(ShmPerfCounters, locks) % kSharedSlotLockAlign == 0);

inline constexpr std::size_t kShmPerfBlockSize = sizeof(ShmPerfCounters);

// "PerfCounterOf" + "EngineType" + the engine type in decimal,
// e.g. PerfCounterOfEngineType1.
std::string PerfCounterObjectName(uint32_t engine_type);

class CShmPerfObjectEx {
 public:
  CShmPerfObjectEx();
  CShmPerfObjectEx(const CShmPerfObjectEx&) = delete;
  CShmPerfObjectEx& operator=(const CShmPerfObjectEx&) = delete;
  // Unmaps. The named object stays for monitors (Linux: until removed;
  // Windows: while any process has it open).
  ~CShmPerfObjectEx();

  // Opens the named object, creating it (readable by others, writable by
  // the user: mode 0644 on Linux) when it does not exist,
  // sizes it to the block and maps it. Only the process that creates the
  // object sets up the locks; one that attaches keeps them, since another
  // process may hold one. An object that belongs to another user (not root)
  // is not used. False (with nothing left open, and failure() saying why) on
  // any failure. Calling it again releases the previous mapping first.
  bool Initialize(const std::string& name);

  // Why the last Initialize failed; empty after a success.
  const std::string& failure() const noexcept { return failure_; }

  // Update operations. Each does nothing when the block is not mapped. A lock
  // that is not free within a few microseconds (its holder descheduled or
  // hostile) loses that single update: a question never waits for the
  // counters. A lock whose holder died is taken back, and the update made.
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
