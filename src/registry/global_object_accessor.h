// CGlobalObjectAccessor: the table from handle ids to service objects, and
// the reclamation of the table's replaced copies.
//
// The one-time set-up of logging and of the HTTP and TLS libraries, and their
// teardown when the module is unloaded, are LibrarySetup's: the registry runs
// the set-up at its first Initialize and the teardown at its own.
//
// The table is written under a lock and read without one: every change
// publishes an immutable copy of it, and a reader announces the copy it reads
// in a hazard slot of its own thread (FindVTD), so a lookup writes nothing
// that other threads write. A copy holds the service objects by shared
// ownership, so a caller that looked a handle up keeps the object alive even
// if another thread removes the handle meanwhile; a replaced copy is freed
// (and with it, possibly, the object) once no reader announces it any more.
// Readers never wait for writers nor writers for readers, so a removal is
// never held up by threads calling the handle.
#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <utility>
#include <vector>

#include "common/thread_annotations.h"
#include "registry/hazard_slots.h"
#include "registry/library_setup.h"

namespace corvane::vantor {

class CCNamedLog;
class VTD;

namespace registry_detail {
struct ProcessTeardown;
}

class CGlobalObjectAccessor {
  struct Snapshot;

 public:
  // The object behind a handle id for the scope of one call, or none. It
  // stays whole while the guard lives, also when the handle is removed
  // meanwhile. Found and dropped without writing anything another thread
  // writes.
  class VTDRef {
   public:
    VTDRef(const VTDRef&) = delete;
    VTDRef& operator=(const VTDRef&) = delete;
    // Moves stay on the calling thread (a return from a helper).
    VTDRef(VTDRef&& other) noexcept
        : owner_(other.owner_),
          guard_(std::move(other.guard_)),
          snapshot_(other.snapshot_),
          vtd_(other.vtd_) {
      other.vtd_ = nullptr;
      other.snapshot_ = nullptr;
    }
    ~VTDRef();
    VTD* get() const noexcept { return vtd_; }
    VTD* operator->() const noexcept { return vtd_; }
    VTD& operator*() const noexcept { return *vtd_; }
    explicit operator bool() const noexcept { return vtd_ != nullptr; }

   private:
    friend class CGlobalObjectAccessor;
    VTDRef(CGlobalObjectAccessor* owner, uint32_t id) noexcept;
    CGlobalObjectAccessor* owner_;
    HazardGuard guard_;
    const Snapshot* snapshot_ = nullptr;
    VTD* vtd_ = nullptr;
  };

  // Makes the service object for an engine type / operation type pair.
  using VTDFactory =
      std::function<std::shared_ptr<VTD>(int32_t engine_type, uint32_t operation_type)>;

  // `factory` defaults to constructing a VTD. `process_instance` is set only
  // for the one process-wide instance; its teardown is what
  // IsFreeingGlobalObjects() (the free function) reports.
  explicit CGlobalObjectAccessor(VTDFactory factory = {}, bool process_instance = false);
  virtual ~CGlobalObjectAccessor();
  CGlobalObjectAccessor(const CGlobalObjectAccessor&) = delete;
  CGlobalObjectAccessor& operator=(const CGlobalObjectAccessor&) = delete;

  // One-time process set-up (LibrarySetup, and the fork handlers of the
  // process instance); later calls only renew the registry's logger.
  // KRD_OK, or KRD_FAIL when a set-up failed (the host is told
  // VTDL_GLOBAL_INIT_FAIL).
  virtual KRDStatus Initialize(const void* module_handle);
  // LibrarySetup::CurlInitCode of this registry's set-up.
  int CurlInitCode() const noexcept { return libraries_.CurlInitCode(); }

  // VTDL_OK with the new id, VTDL_ALREADY_INIT with the id of the existing
  // object of the pair, VTDL_INVALID_PARAM for a null `id`, VTDL_FAIL when
  // the object could not be made.
  int32_t CreateVTDHandle(int32_t engine_type, uint32_t operation_type, uint32_t* id);

  // The object registered under `id`, or null (always null for id 0).
  std::shared_ptr<VTD> GetVTDHandle(uint32_t id);
  // The same for the scope of a call, without a shared reference.
  VTDRef FindVTD(uint32_t id) noexcept { return VTDRef(this, id); }
  // Whether `id` names a registered object at the moment of the call, for a
  // call that only checks: it reads a small array of the ids in use and
  // announces nothing (no object is kept alive by it).
  bool IsLive(uint32_t id) noexcept;

  // Stops the object completely and removes it. VTDL_NOT_FOUND when the id is
  // unknown or another removal of it is already under way.
  int32_t RemoveVTDHandle(uint32_t id);

  bool IsFreeingGlobalObjects() const noexcept { return freeing_.load(); }

  // In a child forked from the process: whether `id` named a handle of the
  // parent's. Such a handle is not served in the child (its threads,
  // connections and locks are the parent's); RemoveVTDHandle forgets it.
  bool IsInherited(uint32_t id) const;

  // The registry's own "GLOB" logger; null before the first Initialize.
  std::shared_ptr<CCNamedLog> Logger() const;

 protected:
  struct Entry {
    std::shared_ptr<VTD> vtd;
    bool removing = false;  // a RemoveVTDHandle owns the object's shutdown
    // The entry holds a reference to the library's module (HoldOwnModule),
    // given back when it is removed: a host that unloads the library with
    // handles left does not unmap the code their threads run.
    bool holds_module = false;
  };

  // Next free id after `last_issued_id_`: wraps at 2^32, skips 0 and ids in
  // use.
  uint32_t NextHandleId() VT_REQUIRES(lock_);

  std::map<uint32_t, Entry> table_ VT_GUARDED_BY(lock_);  // the writers' table
  // The parent's ids, in a forked child.
  std::set<uint32_t> inherited_ VT_GUARDED_BY(lock_);
  uint32_t last_issued_id_ VT_GUARDED_BY(lock_) = 0;

 private:
  friend struct registry_detail::ProcessTeardown;

  // The teardown: in full (libcurl and OpenSSL cleaned up) where static
  // destructors run as ordinary code; inside an operating-system detach
  // (Windows) only what waits for nothing (see the .cpp and LibrarySetup).
  // Reads the table without its lock: no other thread is in the registry then.
  void FreeGlobalObjects() noexcept VT_NO_THREAD_SAFETY_ANALYSIS;
  // The fork handlers of the process instance (see RegisterForkHandlers):
  // PrepareFork takes every lock of the registry, ReleaseForkLocks gives
  // them back on both sides of the fork.
  static void PrepareFork() VT_NO_THREAD_SAFETY_ANALYSIS;
  static void AfterForkInParent();
  static void AfterForkInChild();
  void ReleaseForkLocks(bool in_child) VT_NO_THREAD_SAFETY_ANALYSIS;
  // Publishes a copy of `table_` for the readers.
  void Publish() VT_REQUIRES(lock_);
  // Brings live_ids_ in line with `table_`.
  void PublishLiveIds() noexcept VT_REQUIRES(lock_);
  // Frees the replaced copies no reader announces any more (outside every
  // lock of the registry).
  void Reclaim() noexcept VT_EXCLUDES(lock_, retired_lock_);

  VTDFactory factory_;
  const bool process_instance_;
  // Changes of the table; never taken by a lookup. The teardown at unload
  // (FreeGlobalObjects) and the fork handlers go without the analysis: the
  // one runs with no other thread in the registry, the others hold the locks
  // across the fork.
  mutable Mutex lock_ VT_ACQUIRED_AFTER(init_lock_);
  Mutex init_lock_;  // serialises Initialize
  // Pairs whose object is being made.
  std::set<std::pair<int32_t, uint32_t>> building_ VT_GUARDED_BY(lock_);
  std::condition_variable building_done_;
  std::atomic<const Snapshot*> published_{nullptr};
  // The ids of `table_`, each in a place of its own while it is registered
  // (0: free place); complete unless the table has more ids than places.
  static constexpr size_t kLiveIdPlaces = 16;
  std::array<std::atomic<uint32_t>, kLiveIdPlaces> live_ids_{};
  std::atomic<bool> live_ids_complete_{true};
  Mutex retired_lock_ VT_ACQUIRED_AFTER(lock_);
  std::vector<std::unique_ptr<const Snapshot>> retired_ VT_GUARDED_BY(retired_lock_);
  // Set up under `init_lock_`; not annotated as guarded by it, since a
  // teardown inside the operating system's detach flushes the log without
  // waiting for a lock.
  LibrarySetup libraries_;
  std::shared_ptr<CCNamedLog> logger_ VT_GUARDED_BY(lock_);
  std::atomic<bool> freeing_{false};
};

namespace registry_detail {
// Set once the registry is made, which is when the module is loaded. The
// process's registry is never destroyed; its teardown runs at the point of
// the static destructors where its destructor would.
extern std::atomic<CGlobalObjectAccessor*> g_registry;
CGlobalObjectAccessor& MakeRegistry();
}  // namespace registry_detail

// The process-wide registry, created when the module is loaded.
inline CGlobalObjectAccessor& GlobalObjectAccessor() {
  CGlobalObjectAccessor* registry = registry_detail::g_registry.load(std::memory_order_acquire);
  return registry ? *registry : registry_detail::MakeRegistry();
}

// True once the process-wide registry has begun its teardown.
bool IsFreeingGlobalObjects() noexcept;

}  // namespace corvane::vantor
