#include "registry/global_object_accessor.h"

#include <cerrno>
#include <exception>
#include <stdexcept>
#include <string>
#include <utility>

#include <curl/curl.h>
#include <openssl/conf.h>
#include <openssl/crypto.h>
#include <openssl/rand.h>

#include "common/krd_status.h"
#include "common/library_version.h"
#include "config/log_ini_config_file_path_helper.h"
#include "logging/cc_log.h"
#include "logging/log.h"
#include "service/vtd.h"
#include "vantorlib.h"

namespace corvane::vantor {

namespace {

constexpr const wchar_t kLogIniFileName[] = L"vantorlib_log.ini";
constexpr const wchar_t kGlobalTag[] = L"GLOB";

std::atomic<bool> g_process_freeing{false};

std::shared_ptr<VTD> MakeVTD(int32_t engine_type, uint32_t operation_type) {
  return std::make_shared<VTD>(engine_type, operation_type, &IsFreeingGlobalObjects);
}

}  // namespace

CGlobalObjectAccessor::CGlobalObjectAccessor(VTDFactory factory, bool process_instance)
    : factory_(factory ? std::move(factory) : VTDFactory(&MakeVTD)),
      process_instance_(process_instance) {
  // The process-wide named log must outlive this object's teardown, which
  // still logs; touching it here orders its destruction after ours.
  (void)GlobalNamedLog();
}

CGlobalObjectAccessor::~CGlobalObjectAccessor() { FreeGlobalObjects(); }

std::shared_ptr<CCNamedLog> CGlobalObjectAccessor::Logger() const {
  std::lock_guard<std::shared_mutex> guard(lock_);
  return logger_;
}

int32_t CGlobalObjectAccessor::Initialize(const void* module_handle) {
  std::lock_guard<std::shared_mutex> guard(lock_);
  if (log_config_) {
    logger_ = std::make_shared<CCNamedLog>(log_config_, kGlobalTag);
    return VTDL_OK;
  }

  const int32_t log_status = InitializeLogging(module_handle);
  if (log_status != VTDL_OK) return log_status;

  VT_LOG(logger_, VT_INFO, "vantorlib {0}.{1}.{2}", kLibraryVersionMajor, kLibraryVersionMinor,
         kLibraryVersionBuild);

  const CURLcode curl_rc = curl_global_init(CURL_GLOBAL_ALL);
  if (curl_rc != CURLE_OK) {
    VT_LOG(logger_, VT_WARN, "curl_global_init failed. err = {0}", static_cast<int>(curl_rc));
    errno = static_cast<int>(curl_rc);  // the thread's last-error value
    return VTDL_GLOBAL_INIT_FAIL;
  }
  curl_initialized_ = true;

  // libcurl offers no way to abandon its pending name-resolution threads, so
  // there is no resolver flag to obtain here.

  if (!InitOpenSslMultiThread()) {
    VT_LOG(logger_, VT_WARN, "InitOpenSslMultiThread failed!");
    return VTDL_GLOBAL_INIT_FAIL;
  }

  VT_LOG(logger_, VT_DEBUG, "Get rand status...");
  (void)RAND_status();
  return VTDL_OK;
}

int32_t CGlobalObjectAccessor::InitializeLogging(const void* module_handle) {
  try {
    // A provisional log, relative to the current folder, only so that the
    // search for the real log settings has somewhere to write.
    auto provisional = std::make_shared<CCLog>(kLogIniFileName, true);
    auto provisional_logger = std::make_shared<CCNamedLog>(provisional, kGlobalTag);

    std::wstring ini_path;
    LogIniConfigFilePathHelper search(provisional_logger, module_handle, kLogIniFileName);
    if (search.SearchConfigPath(&ini_path, nullptr) != KRD_OK) ini_path.clear();

    auto log_config = std::make_shared<CCLog>(ini_path, true);
    auto registry_logger = std::make_shared<CCNamedLog>(log_config, kGlobalTag);
    for (const std::string& why : search.SkippedFiles()) VT_LOG(registry_logger, VT_WARN, "{0}", why);
    auto process_logger = std::make_shared<CCNamedLog>(log_config, kGlobalTag);

    log_config_ = std::move(log_config);
    logger_ = std::move(registry_logger);
    SetGlobalNamedLog(std::move(process_logger));
    return VTDL_OK;
  } catch (...) {
    return VTDL_GLOBAL_INIT_FAIL;
  }
}

bool CGlobalObjectAccessor::InitOpenSslMultiThread() {
  // OpenSSL 3 locks internally; its legacy interface still reports how many
  // locks it would want (one), and the array marks the TLS set-up as done.
  try {
    const int count = CRYPTO_num_locks();
    tls_locks_ = std::make_unique<std::mutex[]>(static_cast<size_t>(count > 0 ? count : 1));
    return true;
  } catch (...) {
    tls_locks_.reset();
    return false;
  }
}

uint32_t CGlobalObjectAccessor::NextHandleId() {
  for (;;) {
    const uint32_t candidate = last_issued_id_ + 1;  // wraps at 2^32
    last_issued_id_ = candidate;
    if (candidate != 0 && table_.find(candidate) == table_.end()) return candidate;
  }
}

int32_t CGlobalObjectAccessor::CreateVTDHandle(int32_t engine_type, uint32_t operation_type,
                                               uint32_t* id) {
  if (id == nullptr) return VTDL_INVALID_PARAM;
  std::lock_guard<std::shared_mutex> guard(lock_);
  for (const auto& [existing_id, entry] : table_) {
    if (entry.vtd->EngineType() == engine_type && entry.vtd->OperationType() == operation_type) {
      *id = existing_id;
      VT_LOG(logger_, VT_WARN,
             "EngineType={0}, OperationType={1} VTD object had already been create, handle id is "
             "{2}",
             engine_type, operation_type, existing_id);
      return VTDL_ALREADY_INIT;
    }
  }
  try {
    std::shared_ptr<VTD> vtd = factory_(engine_type, operation_type);
    if (!vtd) throw std::runtime_error("no service object");
    const uint32_t new_id = NextHandleId();
    table_.emplace(new_id, Entry{std::move(vtd), false});
    *id = new_id;
    VT_LOG(logger_, VT_DEBUG, "Create VTD Handle {0} successful", new_id);
    return VTDL_OK;
  } catch (...) {
    VT_LOG(logger_, VT_ERROR, "Create VTD object failed!");
    return VTDL_FAIL;
  }
}

std::shared_ptr<VTD> CGlobalObjectAccessor::GetVTDHandle(uint32_t id) {
  if (id == 0) return nullptr;
  std::shared_lock<std::shared_mutex> guard(lock_);
  const auto it = table_.find(id);
  return it == table_.end() ? nullptr : it->second.vtd;
}

int32_t CGlobalObjectAccessor::RemoveVTDHandle(uint32_t id) {
  std::shared_ptr<CCNamedLog> logger;
  std::shared_ptr<VTD> vtd;
  try {
    {
      std::lock_guard<std::shared_mutex> guard(lock_);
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
      VT_LOG(logger, VT_ERROR, "Delete vtd handle failed, vtd_id {0} does not exist", id);
      return VTDL_NOT_FOUND;
    }

    (void)vtd->Deinitialize();

    {
      std::lock_guard<std::shared_mutex> guard(lock_);
      table_.erase(id);
    }
    // The object goes with the last reference: here, or in a thread that
    // still uses it.
    vtd.reset();
    VT_LOG(logger, VT_DEBUG, "Delete vtd handle {0} successful!", id);
    return VTDL_OK;
  } catch (...) {
    if (vtd) {
      std::lock_guard<std::shared_mutex> guard(lock_);
      const auto it = table_.find(id);
      if (it != table_.end() && it->second.vtd == vtd) it->second.removing = false;
    }
    return VTDL_FAIL;
  }
}

void CGlobalObjectAccessor::FreeGlobalObjects() noexcept {
  try {
    std::shared_ptr<CCNamedLog> logger = logger_;
    VT_LOG(logger, VT_DEBUG, "Free global objects...");
    freeing_.store(true);
    if (process_instance_) g_process_freeing.store(true);

    if (curl_initialized_) {
      curl_global_cleanup();
      curl_initialized_ = false;
    }

    bool openssl_cleaned = false;
    if (tls_locks_) {
      tls_locks_.reset();
      OPENSSL_thread_stop();  // the calling thread's error and local state
      CONF_modules_unload(1);
      openssl_cleaned = true;
    }
    VT_LOG(logger, VT_DEBUG, "Cleanup OpenSSL result={0}", openssl_cleaned);
    VT_LOG(logger, VT_INFO, "Free global objects finished!");

    if (log_config_) log_config_->Flush(0);

    // Service objects still registered belong to a host that did not delete
    // its handles; they are neither stopped nor destroyed at unload.
    for (auto& [id, entry] : table_) {
      auto keep = std::make_unique<std::shared_ptr<VTD>>(std::move(entry.vtd));
      (void)keep.release();
    }
    table_.clear();
    logger_.reset();
  } catch (...) {
  }
}

CGlobalObjectAccessor& GlobalObjectAccessor() {
  static CGlobalObjectAccessor instance({}, true);
  return instance;
}

bool IsFreeingGlobalObjects() noexcept { return g_process_freeing.load(); }

namespace {
// The registry exists from module load on, before any exported function runs.
[[maybe_unused]] const bool g_registry_created = (GlobalObjectAccessor(), true);
}  // namespace

}  // namespace corvane::vantor
