// VTD lifecycle: construction, start, asynchronous stop, reload and full stop.
#include "service/vtd.h"

#include <cmath>
#include <filesystem>
#include <thread>

#include "config/certificate_store_file_path_helper.h"
#include "config/handler_ini_config_file_path_helper.h"
#include "config/trusted_file_cache.h"
#include "config/vt_configure.h"
#include "dns/true_dns_helper.h"
#include "fs/native_path.h"
#include "logging/cc_log.h"
#include "logging/log.h"
#include "perf/shm_perf_object.h"
#include "pipeline/bucket_manager.h"
#include "pipeline/cloud_query_thread.h"
#include "pipeline/connection_pool.h"
#include "pipeline/query_connection.h"
#include "pipeline/result_cache.h"
#include "platform/code_page.h"
#include "platform/process_info.h"
#include "service/product_user_agent.h"
#include "service/vtd_impl.h"
#include "transport/dns_resolver.h"
#include "transport/http_query_statistic.h"

namespace corvane::vantor {
namespace {

constexpr const wchar_t* kServiceIniName = L"vantorlib.ini";

const wchar_t* EngineTag(int32_t engine_type) {
  switch (engine_type) {
    case VTDL_FILE:
      return L"FILE";
    case VTDL_BEHAVIOR:
      return L"BHVR";
    default:
      return L"GLOB";
  }
}

const wchar_t* EngineSection(int32_t engine_type) {
  return engine_type == VTDL_FILE ? L"VTDL_FILE" : L"VTDL_BEHAVIOR";
}

const wchar_t* CacheFileName(int32_t engine_type) {
  return engine_type == VTDL_FILE ? L"vnr_file_cache.dat" : L"vnr_behavior_cache.dat";
}

}  // namespace

int32_t VTD::Impl::ReportNotRunning(const char* function, int line, const char* not_init_message,
                                    const char* stopped_message) const {
  const char* message = nullptr;
  int32_t status = VTDL_OK;
  if (!initialised) {
    message = not_init_message;
    status = VTDL_NOT_INIT;
  } else if (!running) {
    message = stopped_message;
    status = VTDL_SERVICE_STOPPED;
  }
  if (message && logger && logger->IsLevelEnabled(VT_ERROR)) {
    logger->WriteAs(VT_ERROR, __FILE__, function, line, message);
  }
  return status;
}

std::wstring VTD::Impl::ReadString(int32_t key) const {
  std::wstring value;
  config->GetString(key, &value);
  return value;
}

std::shared_ptr<TrueDnsHelper> VTD::Impl::DnsHelper(bool create) {
  std::lock_guard<std::mutex> lock(dns_mutex);
  if (!dns && create) {
    dns = std::make_shared<TrueDnsHelper>(logger, counters);
    dns->SetPurgeInterval(
        static_cast<uint32_t>(ReadInteger(VTDL_CONFIG_KEY_TRUE_DNS_CACHE_PURGE_INTERVAL)));
  }
  return dns;
}

VTD::VTD(int32_t engine_type, uint32_t operation_type, std::function<bool()> freeing_probe)
    : engine_type_(engine_type), operation_type_(operation_type), impl_(std::make_unique<Impl>()) {
  impl_->freeing_probe = std::move(freeing_probe);
  impl_->logger = std::make_shared<CCNamedLog>(GlobalNamedLog()->log(), EngineTag(engine_type_));
  impl_->config = std::make_shared<VtConfigure>(impl_->logger);
}

int32_t VTD::Create(int32_t engine_type, uint32_t operation_type,
                    std::function<bool()> freeing_probe, std::shared_ptr<VTD>* out,
                    CreationReport* report) {
  if (out == nullptr) return VTDL_INVALID_PARAM;
  std::shared_ptr<VTD> vtd;
  CreationReport steps;
  try {
    vtd = std::make_shared<VTD>(engine_type, operation_type, std::move(freeing_probe));
    steps.ini = vtd->LoadIniFile();
    steps.counters = vtd->InitPerfCounter();
    steps.certificates = vtd->SearchCertificateStore();
  } catch (const std::exception& e) {
    VT_LOG(GlobalNamedLog(), VT_ERROR,
           "Create service object failed: engine_type={0}, operation_type={1}: {2}", engine_type,
           operation_type, e.what());
    return VTDL_FAIL;
  }
  VT_LOG(vtd->Logger(), VT_DEBUG, "Service object created: ini={0}, counters={1}, ca_store={2}",
         steps.ini, steps.counters, steps.certificates);
  if (report) *report = steps;
  *out = std::move(vtd);
  return VTDL_OK;
}

int32_t VTD::SearchCertificateStore() {
  std::wstring ca_path;
  impl_->config->GetString(VTDL_CONFIG_KEY_CA_INFO_PATH, &ca_path);
  if (!ca_path.empty()) return VTDL_OK;
  CertificateStoreFilePathHelper search(impl_->logger, L"", OwnModuleHandle());
  std::wstring found;
  FileSystem::FileOpError error;
  if (search.SearchConfigPath(&found, &error) != KRD_OK) return VTDL_NOT_FOUND;
  const std::wstring folder = FileSystem::WidePath(FileSystem::NativePath(found).parent_path());
  const uint32_t rc = impl_->config->SetString(VTDL_CONFIG_KEY_CA_INFO_PATH, folder);
  // The bundle's bytes are read now, when it was just found and checked;
  // every connection of the handle uses them, whatever happens at the name.
  if (rc == VTDL_OK)
    impl_->config->TrustedFiles().Get(CaBundleFile(FileSystem::NativePathText(folder)));
  return static_cast<int32_t>(rc);
}

VTD::~VTD() {
  Deinitialize();
  // The pool (and with it the cache, which writes its file) goes before the
  // configuration and the logger it uses.
  impl_->workers.clear();
  impl_->connections.reset();
  impl_->pool.reset();
  impl_->dns.reset();
}

const std::shared_ptr<VtConfigure>& VTD::Config() const noexcept { return impl_->config; }
const std::shared_ptr<CCNamedLog>& VTD::Logger() const noexcept { return impl_->logger; }

int32_t VTD::LoadIniFile() {
  const auto& log = impl_->logger;
  if (engine_type_ != VTDL_FILE && engine_type_ != VTDL_BEHAVIOR) {
    VT_LOG(log, VT_ERROR, "Unknown engine_type={0}, operation_type={1}, skip load {2} file",
           engine_type_, operation_type_, kServiceIniName);
    return VTDL_FAIL;
  }
  // Only messages: the cache switch is on through its table default.
  if (engine_type_ == VTDL_FILE) {
    VT_LOG(log, VT_DEBUG, "Enable cache in VTDL_FILE mode by default");
    VT_LOG(log, VT_DEBUG, "Load VTDL_FILE config from {0}", kServiceIniName);
  } else {
    VT_LOG(log, VT_DEBUG, "Enable cache in VTDL_BEHAVIOR mode by default");
    VT_LOG(log, VT_DEBUG, "Load VTDL_BEHAVIOR config from {0}", kServiceIniName);
  }
  HandlerIniConfigFilePathHelper search(log, OwnModuleHandle());
  std::wstring path;
  FileSystem::FileOpError error;
  if (search.SearchConfigPath(&path, &error) != KRD_OK) return VTDL_FAIL;
  return static_cast<int32_t>(
      impl_->config->LoadFromIniFile(path, EngineSection(engine_type_), true));
}

int32_t VTD::InitPerfCounter() {
  if (impl_->counters || impl_->ReadInteger(VTDL_CONFIG_KEY_ENABLE_PERF_COUNTER) == 0)
    return VTDL_OK;
  const std::string name = "EngineType" + std::to_string(engine_type_);
  int32_t rc = OpenPerfCounter(name);
  if (rc != VTDL_OK) {
    VT_LOG(impl_->logger, VT_ERROR, "Create performance counter failed, rc={0}, perf_name={1}", rc,
           name);
    return rc;
  }
  impl_->counters->ResetCounters();
  impl_->stats = std::make_shared<HttpQueryStatistic>(impl_->counters);
  return VTDL_OK;
}

int32_t VTD::OpenPerfCounter(const std::string& name) {
  impl_->counters.reset();
  const std::string full_name = "PerfCounterOf" + name;
  VT_LOG(impl_->logger, VT_DEBUG, "Create SHM Performance Counter {0}.", full_name);
  auto counters = std::make_shared<CShmPerfObjectEx>();
  if (!counters->Initialize(full_name)) {
    VT_LOG(impl_->logger, VT_ERROR, "Initialize SHM Performance Counter {0} failed.", full_name);
    VT_LOG(impl_->logger, VT_ERROR, "{0}; the handle runs without counters", counters->failure());
    return VTDL_INIT_FAIL;
  }
  impl_->counters = std::move(counters);
  return VTDL_OK;
}

int32_t VTD::Initialize() {
  Impl& d = *impl_;
  const auto& log = d.logger;
  if (operation_type_ == VTDL_CHK_SVR_STATUS) {
    VT_LOG(log, VT_ERROR, "Cannot start service with operation type = VTDL_CHK_SVR_STATUS");
    return VTDL_INVALID_PARAM;
  }
  if (d.stop_event) return VTDL_ALREADY_INIT;
  if (VerifyProductUserAgent(*d.config, log) != VTDL_OK) return VTDL_INVALID_USER_AGENT;

  d.stop_event = std::make_unique<Event>(true, false);
  d.config->SetLimitedEdit(true);
  std::wstring listing;
  VT_LOG(log, VT_INFO, "{0}", d.config->ListProperties(listing));

  d.pool = std::make_shared<BucketManager>(
      log, static_cast<uint64_t>(d.ReadInteger(VTDL_CONFIG_KEY_BUCKET_SIZE)),
      VtResultCacheFactory(d.freeing_probe));
  if (d.ReadInteger(VTDL_CONFIG_KEY_ENABLE_CACHE) == 1 &&
      (engine_type_ == VTDL_FILE || engine_type_ == VTDL_BEHAVIOR)) {
    const int32_t capacity = d.ReadInteger(VTDL_CONFIG_KEY_CACHE_SIZE);
    if (d.ReadInteger(VTDL_CONFIG_KEY_ENABLE_MULTI_PROCESS) == 1) {
      d.pool->InitCache(capacity, d.counters, L"", L"");
    } else {
      d.pool->InitCache(capacity, d.counters, CacheFileName(engine_type_),
                        d.ReadString(VTDL_CONFIG_KEY_DATA_PATH));
    }
  }

  if (operation_type_ == VTDL_QUERY) {
    // Accepted (it may be set while the service runs), but nothing can be
    // asked meanwhile: a host would otherwise see only failed questions.
    if (d.ReadString(VTDL_CONFIG_KEY_SERVER_HOST).empty()) {
      VT_LOG(log, VT_WARN,
             "ServerHost is empty: the service starts, but every question fails with detail "
             "code 10006 until ServerHost is set");
    }
    if (d.ReadInteger(VTDL_CONFIG_KEY_ENABLE_TRUE_DNS) == 1) {
      VT_LOG(log, VT_DEBUG, "Enable TrueDns, purge interval = {0} seconds",
             d.ReadInteger(VTDL_CONFIG_KEY_TRUE_DNS_CACHE_PURGE_INTERVAL));
      d.DnsHelper(true);
    }
    if (StartCloudQueryThreads() != VTDL_OK) {
      Deinitialize();
      return VTDL_INIT_FAIL;
    }
  }
  d.initialised = true;
  d.running = true;
  return VTDL_OK;
}

int32_t VTD::StartCloudQueryThreads() {
  Impl& d = *impl_;
  try {
    const int32_t count = d.ReadInteger(VTDL_CONFIG_KEY_THREAD_COUNT);
    std::vector<std::unique_ptr<QueryConnection>> connections;
    for (int32_t i = 0; i < count; ++i) {
      connections.push_back(
          std::make_unique<QueryConnection>(d.logger, d.stats, d.config, MakeDnsResolver(d.dns)));
    }
    d.connections = std::make_shared<ConnectionPool>(d.pool, std::move(connections));
    for (int32_t i = 0; i < count; ++i) {
      auto worker = std::make_shared<CloudQueryThread>(d.logger, d.pool, d.connections);
      if (worker->Initialize() != 0) return VTDL_INIT_FAIL;
      worker->Start();
      d.workers.push_back(std::move(worker));
    }
  } catch (...) {
    return VTDL_INIT_FAIL;
  }
  return VTDL_OK;
}

int32_t VTD::SetStopEvent() { return RequestStop(/*abort_transfers=*/true); }

int32_t VTD::RequestStop(bool abort_transfers) {
  Impl& d = *impl_;
  if (operation_type_ == VTDL_CHK_SVR_STATUS) {
    VT_LOG(d.logger, VT_ERROR, "Cannot set stop event with operation type = VTDL_CHK_SVR_STATUS");
    return VTDL_INVALID_PARAM;
  }
  if (!d.stop_event) return VTDL_NOT_INIT;
  VT_LOG(d.logger, VT_DEBUG, "Set stop event");
  d.stop_event->Set();
  if (operation_type_ == VTDL_QUERY) {
    std::call_once(d.shutdown_clock_started,
                   [&d] { d.shutdown_start = std::chrono::steady_clock::now(); });
    for (auto& worker : d.workers) worker->Stop();
    // A host's stop ends the transfers in progress now, on callers' threads
    // and workers', as a full stop does once its budget is spent: their
    // questions find no answer, and a later delete does not wait for a slow
    // server. A full stop without an earlier one gives them its budget first.
    if (abort_transfers && d.connections) d.connections->StopAll();
    // Questions waiting for a connection are not sent after a stop.
    if (d.connections) d.connections->EndWaits();
  }
  d.running = false;
  return VTDL_OK;
}

int32_t VTD::RefreshConfig() {
  Impl& d = *impl_;
  if (operation_type_ == VTDL_CHK_SVR_STATUS) {
    VT_LOG(d.logger, VT_ERROR, "Cannot refresh config with operation type = VTDL_CHK_SVR_STATUS");
    return VTDL_INVALID_PARAM;
  }
  if (!d.running) {
    VT_LOG(d.logger, VT_ERROR, "Cannot refresh config because service is stopped");
    return VTDL_SERVICE_STOPPED;
  }
  if (VerifyProductUserAgent(*d.config, d.logger) != VTDL_OK) return VTDL_INVALID_USER_AGENT;
  VT_LOG(d.logger, VT_DEBUG, "Reload service");
  if (operation_type_ == VTDL_QUERY) {
    if (d.connections) d.connections->RequestRefresh();
  }
  return VTDL_OK;
}

int32_t VTD::Deinitialize() {
  Impl& d = *impl_;
  const auto& log = d.logger;
  if (operation_type_ == VTDL_CHK_SVR_STATUS) {
    VT_LOG(log, VT_DEBUG, "Skip Deinitialize with operation type = VTDL_CHK_SVR_STATUS");
    return VTDL_OK;
  }
  if (!d.stop_event) return VTDL_OK;

  if (operation_type_ == VTDL_QUERY) {
    using Ms = std::chrono::duration<double, std::milli>;
    const Ms budget = std::chrono::seconds(d.ReadInteger(VTDL_CONFIG_KEY_DELETE_HANDLE_DELAY_TIME));
    RequestStop(/*abort_transfers=*/false);
    auto remaining = [&] {
      return budget - Ms(std::chrono::steady_clock::now() - d.shutdown_start);
    };

    bool out_of_budget = false;
    for (auto& worker : d.workers) {
      const Ms left = remaining();
      if (left.count() < 0) {
        VT_LOG(log, VT_WARN, "Timeout while joining thread");
        out_of_budget = true;
        break;
      }
      VT_LOG(log, VT_DEBUG, "Try join cloud query thread for at most {0} milliseconds",
             static_cast<int64_t>(left.count()));
      worker->TimedJoin(std::chrono::milliseconds(static_cast<int64_t>(std::ceil(left.count()))));
    }
    if (d.pool) d.pool->SetAllBucketsCompleteEvent();
    if (!out_of_budget && d.pool) {
      for (;;) {
        if (d.pool->AllBucketsAreFreed()) {
          VT_LOG(log, VT_DEBUG, "All buckets are freed");
          break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        if (remaining().count() <= 0) {
          VT_LOG(log, VT_WARN, "Timeout while waiting all buckets be freed");
          break;
        }
      }
    }
    VT_LOG(log, VT_INFO, "Elapsed time after SetStopEvent() : {0} milliseconds.",
           static_cast<int64_t>(Ms(std::chrono::steady_clock::now() - d.shutdown_start).count()));
    ForceTerminateThreads();
  }

  VT_LOG(log, VT_DEBUG, "Release StopEvent");
  d.initialised = false;
  d.stop_event.reset();
  {
    std::lock_guard<std::mutex> lock(d.parts_mutex);
    d.stats.reset();
    d.counters.reset();
  }
  if (log && log->log()) log->log()->Flush(0);
  d.running = false;
  return VTDL_OK;
}

void VTD::ForceTerminateThreads() {
  // Transfers on callers' threads end like the workers' ones.
  if (impl_->connections) impl_->connections->StopAll();
  for (auto& worker : impl_->workers) worker->ForceTerminate();
  impl_->workers.clear();
}

}  // namespace corvane::vantor
