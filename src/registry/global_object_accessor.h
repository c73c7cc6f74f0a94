// CGlobalObjectAccessor: everything that exists once per process.
//
// It performs the one-time set-up of logging and of the HTTP and TLS
// libraries, keeps the table from handle ids to service objects, and tears
// the libraries down when the module is unloaded.
//
// The table holds the service objects by shared ownership and GetVTDHandle
// hands out a shared reference, so a caller that looked a handle up keeps the
// object alive even if another thread removes the handle meanwhile; the
// object is destroyed when the last reference goes.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>

namespace corvane::vantor {

class CCLog;
class CCNamedLog;
class VTD;

class CGlobalObjectAccessor {
 public:
  // Makes the service object for an engine type / operation type pair.
  using VTDFactory = std::function<std::shared_ptr<VTD>(int32_t engine_type,
                                                        uint32_t operation_type)>;

  // `factory` defaults to constructing a VTD. `process_instance` is set only
  // for the one process-wide instance; its teardown is what
  // IsFreeingGlobalObjects() (the free function) reports.
  explicit CGlobalObjectAccessor(VTDFactory factory = {}, bool process_instance = false);
  virtual ~CGlobalObjectAccessor();
  CGlobalObjectAccessor(const CGlobalObjectAccessor&) = delete;
  CGlobalObjectAccessor& operator=(const CGlobalObjectAccessor&) = delete;

  // One-time process set-up; later calls only renew the registry's logger.
  // Returns VTDL_OK or VTDL_GLOBAL_INIT_FAIL.
  virtual int32_t Initialize(const void* module_handle);

  // VTDL_OK with the new id, VTDL_ALREADY_INIT with the id of the existing
  // object of the pair, VTDL_INVALID_PARAM for a null `id`, VTDL_FAIL when
  // the object could not be made.
  int32_t CreateVTDHandle(int32_t engine_type, uint32_t operation_type, uint32_t* id);

  // The object registered under `id`, or null (always null for id 0).
  std::shared_ptr<VTD> GetVTDHandle(uint32_t id);

  // Stops the object completely and removes it. VTDL_NOT_FOUND when the id is
  // unknown or another removal of it is already under way.
  int32_t RemoveVTDHandle(uint32_t id);

  bool IsFreeingGlobalObjects() const noexcept { return freeing_.load(); }

  // The registry's own "GLOB" logger; null before the first Initialize.
  std::shared_ptr<CCNamedLog> Logger() const;

 protected:
  struct Entry {
    std::shared_ptr<VTD> vtd;
    bool removing = false;  // a RemoveVTDHandle owns the object's shutdown
  };

  // Next free id after `last_issued_id_`: wraps at 2^32, skips 0 and ids in
  // use. Caller holds `lock_`.
  uint32_t NextHandleId();

  std::map<uint32_t, Entry> table_;
  uint32_t last_issued_id_ = 0;

 private:
  int32_t InitializeLogging(const void* module_handle);
  bool InitOpenSslMultiThread();
  void FreeGlobalObjects() noexcept;

  VTDFactory factory_;
  const bool process_instance_;
  mutable std::shared_mutex lock_;  // lookups share it; changes take it alone
  std::shared_ptr<CCNamedLog> logger_;
  std::shared_ptr<CCLog> log_config_;  // the process-wide log object
  bool curl_initialized_ = false;
  std::unique_ptr<std::mutex[]> tls_locks_;
  std::atomic<bool> freeing_{false};
};

// The process-wide registry, created when the module is loaded.
CGlobalObjectAccessor& GlobalObjectAccessor();

// True once the process-wide registry has begun its teardown.
bool IsFreeingGlobalObjects() noexcept;

}  // namespace corvane::vantor
