#include "registry/global_object_accessor.h"

#include <exception>
#include <new>
#include <stdexcept>
#include <string>
#include <utility>

#include "logging/cc_log.h"
#include "logging/log.h"
#include "platform/fork_handlers.h"
#include "platform/module_events.h"
#include "service/vtd.h"
#include "vantorlib.h"

namespace corvane::vantor {

namespace {

// Process-wide: it says the library itself is being unloaded, which every
// handle's cache asks while it writes its file.
std::atomic<bool> g_process_freeing{false};

// The service objects a host left registered when the library was torn
// down: kept for good, from static storage (so they stay reachable), never
// stopped nor destroyed, since their threads may still run.
std::vector<std::shared_ptr<VTD>>& AbandonedObjects() {
  static std::vector<std::shared_ptr<VTD>>* const kept =
      std::make_unique<std::vector<std::shared_ptr<VTD>>>().release();
  return *kept;
}

std::shared_ptr<VTD> MakeVTD(int32_t engine_type, uint32_t operation_type) {
  std::shared_ptr<VTD> vtd;
  VTD::Create(engine_type, operation_type, &IsFreeingGlobalObjects, &vtd);
  return vtd;
}

}  // namespace

// One published copy of the table: ids in ascending order with their objects.
struct CGlobalObjectAccessor::Snapshot {
  std::vector<std::pair<uint32_t, std::shared_ptr<VTD>>> entries;

  VTD* Find(uint32_t id) const noexcept {
    for (const auto& [entry_id, vtd] : entries) {
      if (entry_id == id) return vtd.get();
    }
    return nullptr;
  }
};

CGlobalObjectAccessor::VTDRef::VTDRef(CGlobalObjectAccessor* owner, uint32_t id) noexcept
    : owner_(owner) {
  if (id == 0 || !guard_.Valid()) return;
  // Announce the copy, then check it is still the published one: a writer
  // that replaces it afterwards sees the announcement and keeps the copy.
  const Snapshot* snapshot = owner->published_.load(std::memory_order_acquire);
  bool moved_on = false;
  for (;;) {
    if (snapshot == nullptr) return;
    guard_.Set(snapshot);
    const Snapshot* again = owner->published_.load(std::memory_order_seq_cst);
    if (again == snapshot) break;
    snapshot = again;
    moved_on = true;
  }
  snapshot_ = snapshot;
  vtd_ = snapshot->Find(id);
  // A writer may have seen the replaced copy announced for a moment and kept
  // it: nobody else would free it now.
  if (moved_on) owner->Reclaim();
}

CGlobalObjectAccessor::VTDRef::~VTDRef() {
  guard_.Clear();
  // A copy replaced while this call used it may wait for this reader alone:
  // the reader frees it. Either this reader sees the replacement, or the
  // writer's own reclaiming, after the replacement, sees the slot cleared.
  if (snapshot_ != nullptr && owner_->published_.load(std::memory_order_seq_cst) != snapshot_) {
    owner_->Reclaim();
  }
}

CGlobalObjectAccessor::CGlobalObjectAccessor(VTDFactory factory, bool process_instance)
    : factory_(factory ? std::move(factory) : VTDFactory(&MakeVTD)),
      process_instance_(process_instance) {}

CGlobalObjectAccessor::~CGlobalObjectAccessor() { FreeGlobalObjects(); }

std::shared_ptr<CCNamedLog> CGlobalObjectAccessor::Logger() const {
  MutexLock guard(lock_);
  return logger_;
}

KRDStatus CGlobalObjectAccessor::Initialize(const void* module_handle) {
  // The set-up reads files: it never runs under the table's lock.
  MutexLock guard(init_lock_);
  if (libraries_.LogReady()) {
    auto renewed = libraries_.NewNamedLog();
    MutexLock table_guard(lock_);
    logger_ = std::move(renewed);
    return KRD_OK;
  }

  std::shared_ptr<CCNamedLog> logger;
  const KRDStatus log_status = libraries_.SetUpLogging(module_handle, &logger);
  if (log_status != KRD_OK) return log_status;
  {
    MutexLock table_guard(lock_);
    logger_ = logger;
  }
  if (process_instance_ &&
      !RegisterForkHandlers(&PrepareFork, &AfterForkInParent, &AfterForkInChild)) {
    VT_LOG(logger, VT_WARN, "Cannot register the fork handlers");
  }
  return libraries_.SetUpLibraries(*logger);
}

uint32_t CGlobalObjectAccessor::NextHandleId() {
  for (;;) {
    const uint32_t candidate = last_issued_id_ + 1;  // wraps at 2^32
    last_issued_id_ = candidate;
    if (candidate != 0 && table_.find(candidate) == table_.end() &&
        inherited_.count(candidate) == 0) {
      return candidate;
    }
  }
}

int32_t CGlobalObjectAccessor::CreateVTDHandle(int32_t engine_type, uint32_t operation_type,
                                               uint32_t* id) {
  if (id == nullptr) return VTDL_INVALID_PARAM;
  const std::pair<int32_t, uint32_t> pair{engine_type, operation_type};
  std::shared_ptr<CCNamedLog> logger;
  {
    UniqueMutexLock guard(lock_);
    logger = logger_;
    for (;;) {
      uint32_t existing_id = 0;
      for (const auto& [entry_id, entry] : table_) {
        if (entry.vtd->EngineType() == engine_type &&
            entry.vtd->OperationType() == operation_type) {
          existing_id = entry_id;
          break;
        }
      }
      if (existing_id != 0) {
        guard.Unlock();
        *id = existing_id;
        VT_LOG(logger, VT_WARN,
               "EngineType={0}, OperationType={1} VTD object had already been create, handle id "
               "is {2}",
               engine_type, operation_type, existing_id);
        return VTDL_ALREADY_INIT;
      }
      // Another call is making the object of this pair: its outcome decides.
      if (building_.count(pair) == 0) break;
      building_done_.wait(guard.native());
    }
    building_.insert(pair);
  }

  // The object reads its files here, with the table free for every other call.
  std::shared_ptr<VTD> vtd;
  try {
    vtd = factory_(engine_type, operation_type);
  } catch (...) {
  }
  // Taken before the entry is published, so a removal finds it with it.
  const bool holds_module = vtd && process_instance_ && HoldOwnModule();
  uint32_t new_id = 0;
  bool published = false;
  {
    MutexLock guard(lock_);
    building_.erase(pair);
    if (vtd) {
      try {
        new_id = NextHandleId();
        table_.emplace(new_id, Entry{vtd, false, holds_module});
        Publish();
        published = true;
      } catch (...) {
        table_.erase(new_id);
      }
    }
  }
  building_done_.notify_all();
  Reclaim();
  if (!published) {
    // A half-made object goes outside the lock too.
    vtd.reset();
    if (holds_module) ReleaseOwnModule();
    VT_LOG(logger, VT_ERROR, "Create VTD object failed!");
    return VTDL_FAIL;
  }
  *id = new_id;
  VT_LOG(logger, VT_DEBUG, "Create VTD Handle {0} successful", new_id);
  return VTDL_OK;
}

void CGlobalObjectAccessor::Publish() {
  // Everything that can fail comes before the copy is published.
  auto copy = std::make_unique<Snapshot>();
  copy->entries.reserve(table_.size());
  for (const auto& [entry_id, entry] : table_) copy->entries.emplace_back(entry_id, entry.vtd);
  MutexLock guard(retired_lock_);
  retired_.reserve(retired_.size() + 1);
  const Snapshot* old = published_.exchange(copy.release(), std::memory_order_seq_cst);
  PublishLiveIds();
  if (old == nullptr) return;
  retired_.emplace_back(old);
}

void CGlobalObjectAccessor::PublishLiveIds() noexcept {
  // Ids keep their places: a reader walking the array while it changes
  // still finds every id that stays.
  for (auto& live : live_ids_) {
    const uint32_t id = live.load(std::memory_order_relaxed);
    if (id != 0 && table_.count(id) == 0) live.store(0, std::memory_order_release);
  }
  size_t placed = 0;
  for (const auto& [id, entry] : table_) {
    bool listed = false;
    for (const auto& live : live_ids_)
      listed = listed || live.load(std::memory_order_relaxed) == id;
    for (auto& live : live_ids_) {
      if (listed) break;
      if (live.load(std::memory_order_relaxed) == 0) {
        live.store(id, std::memory_order_release);
        listed = true;
      }
    }
    if (listed) ++placed;
  }
  live_ids_complete_.store(placed == table_.size(), std::memory_order_release);
}

bool CGlobalObjectAccessor::IsInherited(uint32_t id) const {
  MutexLock guard(lock_);
  return inherited_.count(id) != 0;
}

// A fork while other threads are in the library: the child has only the
// forking thread, so a lock another thread held would stay held there for
// good. The forking thread takes the registry's locks and the log's first
// (waiting for a creation or removal to finish its change of the table), and
// the child starts with them free. In the child the parent's handles are
// taken out of the table: their objects belong to threads, connections and
// locks the child must not touch, so they are never used or destroyed there
// (their memory is left as it is); their ids stay reserved until deleted.
void CGlobalObjectAccessor::PrepareFork() {
  CGlobalObjectAccessor& self = GlobalObjectAccessor();
  self.init_lock_.lock();
  self.lock_.lock();
  self.retired_lock_.lock();
  self.libraries_.PrepareFork();
}

void CGlobalObjectAccessor::AfterForkInParent() { GlobalObjectAccessor().ReleaseForkLocks(false); }

void CGlobalObjectAccessor::AfterForkInChild() { GlobalObjectAccessor().ReleaseForkLocks(true); }

void CGlobalObjectAccessor::ReleaseForkLocks(bool in_child) {
  libraries_.AfterFork(in_child);
  retired_lock_.unlock();
  if (in_child) {
    try {
      for (auto& [id, entry] : table_) {
        inherited_.insert(id);
        auto keep = std::make_unique<std::shared_ptr<VTD>>(std::move(entry.vtd));
        (void)keep.release();
      }
      table_.clear();
      building_.clear();  // their makers are the parent's threads
      Publish();
    } catch (...) {
    }
  }
  lock_.unlock();
  init_lock_.unlock();
}

bool CGlobalObjectAccessor::IsLive(uint32_t id) noexcept {
  if (id == 0) return false;
  for (const auto& live : live_ids_) {
    if (live.load(std::memory_order_acquire) == id) return true;
  }
  if (live_ids_complete_.load(std::memory_order_acquire)) return false;
  return static_cast<bool>(FindVTD(id));
}

void CGlobalObjectAccessor::Reclaim() noexcept {
  std::vector<std::unique_ptr<const Snapshot>> freed;
  try {
    MutexLock guard(retired_lock_);
    freed.reserve(retired_.size());
    if (!retired_.empty()) HazardSlots::BeforeScan();
    for (auto it = retired_.begin(); it != retired_.end();) {
      if (HazardSlots::IsHazard(it->get())) {
        ++it;
      } else {
        freed.push_back(std::move(*it));
        it = retired_.erase(it);
      }
    }
  } catch (...) {
    // Out of memory: what is still listed goes at a later call.
  }
  // A service object whose last reference was in a freed copy is destroyed
  // here, with no lock of the registry held.
  freed.clear();
}

std::shared_ptr<VTD> CGlobalObjectAccessor::GetVTDHandle(uint32_t id) {
  const VTDRef ref = FindVTD(id);
  if (!ref) return nullptr;
  for (const auto& [entry_id, vtd] : ref.snapshot_->entries) {
    if (entry_id == id) return vtd;
  }
  return nullptr;
}

int32_t CGlobalObjectAccessor::RemoveVTDHandle(uint32_t id) {
  std::shared_ptr<CCNamedLog> logger;
  std::shared_ptr<VTD> vtd;
  try {
    {
      MutexLock guard(lock_);
      logger = logger_;
      const auto it = id == 0 ? table_.end() : table_.find(id);
      // A removal already under way owns the shutdown; a second one finds
      // nothing, as it would once the first has finished.
      if (it != table_.end() && !it->second.removing) {
        it->second.removing = true;
        vtd = it->second.vtd;
      }
    }
    if (!vtd) {
      {
        MutexLock guard(lock_);
        if (inherited_.erase(id) != 0) {
          VT_LOG(logger, VT_DEBUG, "Handle {0} of the parent process forgotten", id);
          return VTDL_OK;
        }
      }
      VT_LOG(logger, VT_ERROR, "Delete vtd handle failed, vtd_id {0} does not exist", id);
      return VTDL_NOT_FOUND;
    }

    (void)vtd->Deinitialize();

    bool held_module = false;
    {
      MutexLock guard(lock_);
      auto removed = table_.extract(id);
      try {
        Publish();
      } catch (...) {
        table_.insert(std::move(removed));
        throw;
      }
      held_module = !removed.empty() && removed.mapped().holds_module;
    }
    // The object goes with the last reference: here, or in a thread that
    // still uses it.
    vtd.reset();
    Reclaim();
    // Outside every lock of the registry: it takes the loader's.
    if (held_module) ReleaseOwnModule();
    VT_LOG(logger, VT_DEBUG, "Delete vtd handle {0} successful!", id);
    return VTDL_OK;
  } catch (...) {
    if (vtd) {
      MutexLock guard(lock_);
      const auto it = table_.find(id);
      if (it != table_.end() && it->second.vtd == vtd) it->second.removing = false;
    }
    return VTDL_FAIL;
  }
}

void CGlobalObjectAccessor::FreeGlobalObjects() noexcept {
  // Inside the operating system's detach (Windows: a DLL's static destructors
  // run in DllMain, under the loader lock) nothing may wait for a thread or a
  // lock that another thread may hold, nor free a library: libcurl and
  // OpenSSL then stay set up (see LibrarySetup).
  const ModuleUnload unload = process_instance_ ? CurrentModuleUnload() : ModuleUnload::kNone;
  if (unload == ModuleUnload::kProcessDetach) {
    // The other threads were ended wherever they were: the table, the copies
    // and every lock are left as they are, and only the log's queue is
    // written, if its lock is free.
    freeing_.store(true);
    g_process_freeing.store(true);
    libraries_.FlushLog(/*wait=*/false);
    return;
  }
  try {
    std::shared_ptr<CCNamedLog> logger = logger_;
    VT_LOG(logger, VT_DEBUG, "Free global objects...");
    freeing_.store(true);
    if (process_instance_) g_process_freeing.store(true);

    const bool in_detach = unload != ModuleUnload::kNone;
    libraries_.TearDownLibraries(logger.get(), in_detach);
    VT_LOG(logger, VT_INFO, "Free global objects finished!");
    libraries_.FlushLog(/*wait=*/!in_detach);

    // Service objects still registered belong to a host that did not delete
    // its handles; they are neither stopped nor destroyed at unload (their
    // references keep the module loaded meanwhile).
    for (auto& [id, entry] : table_) AbandonedObjects().push_back(std::move(entry.vtd));
    table_.clear();
    PublishLiveIds();
    // The copies readers saw go too; their objects were kept just above, or
    // were removed and go with their copy.
    if (const Snapshot* last = published_.exchange(nullptr)) {
      MutexLock guard(retired_lock_);
      retired_.emplace_back(last);
    }
    Reclaim();
    {
      // A copy still announced belongs to a call that outlives the module.
      MutexLock guard(retired_lock_);
      for (auto& copy : retired_) (void)copy.release();
      std::vector<std::unique_ptr<const Snapshot>>().swap(retired_);
    }
    logger_.reset();
    // The registry itself is never destroyed: what it still owns goes here.
    libraries_.ReleaseLog();
  } catch (...) {
  }
}

// The one registry of the process: the exported functions take handle ids, so
// every call finds its service object here. Made on first use.
namespace registry_detail {
std::atomic<CGlobalObjectAccessor*> g_registry{nullptr};

// Runs the process registry's teardown among the static destructors, where
// the registry's own destructor would run (it is made right after it).
struct ProcessTeardown {
  ~ProcessTeardown() {
    if (CGlobalObjectAccessor* registry = g_registry.load(std::memory_order_acquire)) {
      registry->FreeGlobalObjects();
    }
  }
};

CGlobalObjectAccessor& MakeRegistry() {
  // Built in place and never destroyed: at a process's end on Windows a
  // thread ended by the system may have left a member half changed or a
  // lock held, and no destructor of theirs may run then. What the teardown
  // does not release stays reachable from here.
  alignas(CGlobalObjectAccessor) static unsigned char storage[sizeof(CGlobalObjectAccessor)];
  static CGlobalObjectAccessor* const instance = ::new (storage) CGlobalObjectAccessor({}, true);
  static ProcessTeardown teardown;
  g_registry.store(instance, std::memory_order_release);
  return *instance;
}
}  // namespace registry_detail

bool IsFreeingGlobalObjects() noexcept { return g_process_freeing.load(); }

namespace {
// The registry exists from module load on, before any exported function runs.
[[maybe_unused]] const bool g_registry_created = (GlobalObjectAccessor(), true);
}  // namespace

}  // namespace corvane::vantor
