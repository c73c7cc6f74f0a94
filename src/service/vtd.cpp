// VTD: creation (the service INI file, the counter block, the CA store), and
// the calls handed to the operation of the object's operation type.
#include "service/vtd.h"

#include <filesystem>
#include <stdexcept>

#include "config/certificate_store_file_path_helper.h"
#include "config/handler_ini_config_file_path_helper.h"
#include "config/trusted_file_cache.h"
#include "config/vt_configure.h"
#include "fs/native_path.h"
#include "logging/cc_log.h"
#include "logging/log.h"
#include "perf/shm_perf_object.h"
#include "platform/process_info.h"
#include "service/no_socket_service.h"
#include "service/query_service.h"
#include "service/server_probe.h"
#include "service/service_context.h"
#include "service/vtd_operation.h"

namespace corvane::vantor {
namespace {

constexpr const wchar_t* kServiceIniName = L"vantorlib.ini";

// Every type other than VTDL_FILE falls through to the behavior section, so LoadIniFile turns
// unknown types away before it asks.
const wchar_t* EngineSection(int32_t engine_type) {
  return engine_type == VTDL_FILE ? L"VTDL_FILE" : L"VTDL_BEHAVIOR";
}

// The operation of `operation_type`, chosen once for the object's life.
std::unique_ptr<VtdOperation> MakeOperation(uint32_t operation_type, ServiceContext& context) {
  switch (operation_type) {
    case VTDL_QUERY:
      return std::make_unique<QueryService>(context);
    case VTDL_NO_SOCKET:
      return std::make_unique<NoSocketService>(context);
    case VTDL_CHK_SVR_STATUS:
      return std::make_unique<ServerProbe>(context);
    default:
      throw std::invalid_argument("unknown operation type");
  }
}

}  // namespace

VTD::VTD(int32_t engine_type, uint32_t operation_type, std::function<bool()> freeing_probe)
    : engine_type_(engine_type),
      operation_type_(operation_type),
      context_(std::make_unique<ServiceContext>(engine_type, std::move(freeing_probe))),
      operation_(MakeOperation(operation_type, *context_)) {}

// A failed step does not fail the creation: its status only goes into the report, and the handle
// is still returned. Only an exception gives VTDL_FAIL, and then neither `out` nor `report` is
// written. The ini file is loaded first because it can switch the counters on and can name the
// certificate path that the last step would otherwise search for.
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
  context_->Config()->GetString(VTDL_CONFIG_KEY_CA_INFO_PATH, &ca_path);
  if (!ca_path.empty()) return VTDL_OK;
  CertificateStoreFilePathHelper search(*context_->Logger(), L"", OwnModuleHandle());
  std::wstring found;
  FileSystem::FileOpError error;
  if (search.SearchConfigPath(&found, &error) != KRD_OK) return VTDL_NOT_FOUND;
  const std::wstring folder = FileSystem::WidePath(FileSystem::NativePath(found).parent_path());
  const int32_t rc = context_->Config()->SetString(VTDL_CONFIG_KEY_CA_INFO_PATH, folder);
  // The bundle's bytes are read now, when it was just found and checked;
  // every connection of the handle uses them, whatever happens at the name.
  if (rc == VTDL_OK)
    context_->Config()->TrustedFiles().Get(CaBundleFile(FileSystem::NativePathText(folder)));
  return rc;
}

VTD::~VTD() {
  Deinitialize();
  // The operation (with the pool and the cache, which writes its file) goes
  // next, before the configuration and the logger it uses.
}

const std::shared_ptr<VtConfigure>& VTD::Config() const noexcept { return context_->Config(); }
const std::shared_ptr<CCNamedLog>& VTD::Logger() const noexcept { return context_->Logger(); }

int32_t VTD::LoadIniFile() {
  const auto& log = context_->Logger();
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
  HandlerIniConfigFilePathHelper search(*log, OwnModuleHandle());
  std::wstring path;
  FileSystem::FileOpError error;
  if (search.SearchConfigPath(&path, &error) != KRD_OK) return VTDL_FAIL;
  return context_->Config()->LoadFromIniFile(path, EngineSection(engine_type_), true);
}

int32_t VTD::InitPerfCounter() {
  if (context_->SharedCounters() || context_->ReadInteger(VTDL_CONFIG_KEY_ENABLE_PERF_COUNTER) == 0)
    return VTDL_OK;
  const std::string name = "EngineType" + std::to_string(engine_type_);
  int32_t rc = OpenPerfCounter(name);
  if (rc != VTDL_OK) {
    VT_LOG(context_->Logger(), VT_ERROR, "Create performance counter failed, rc={0}, perf_name={1}",
           rc, name);
    return rc;
  }
  return VTDL_OK;
}

int32_t VTD::OpenPerfCounter(const std::string& name) {
  const std::string full_name = "PerfCounterOf" + name;
  VT_LOG(context_->Logger(), VT_DEBUG, "Create SHM Performance Counter {0}.", full_name);
  auto counters = std::make_shared<CShmPerfObjectEx>();
  if (!counters->Initialize(full_name)) {
    VT_LOG(context_->Logger(), VT_ERROR, "Initialize SHM Performance Counter {0} failed.",
           full_name);
    VT_LOG(context_->Logger(), VT_ERROR, "{0}; the handle runs without counters",
           counters->failure());
    return VTDL_INIT_FAIL;
  }
  counters->ResetCounters();
  context_->SetCounters(std::move(counters));
  return VTDL_OK;
}

int32_t VTD::Initialize() { return operation_->Initialize(); }
int32_t VTD::SetStopEvent() { return operation_->SetStopEvent(); }
int32_t VTD::RefreshConfig() { return operation_->RefreshConfig(); }
int32_t VTD::Deinitialize() { return operation_->Deinitialize(); }

int32_t VTD::Query(const void* keys, const uint8_t* input, uint32_t input_size,
                   vtResultStruct* result) {
  return operation_->Query(keys, input, input_size, result);
}

int32_t VTD::ComposeHTTPRequestInfo(const void* keys, const uint8_t* input, uint32_t input_size,
                                    vtHTTPRequestInfo* info) {
  return operation_->ComposeHTTPRequestInfo(keys, input, input_size, info);
}

int32_t VTD::ComposeResultHandle(const vtHTTPResponseInfo* response, vtResultStruct* result) {
  return operation_->ComposeResultHandle(response, result);
}

int32_t VTD::ChkServerStatus(uint32_t timeout_ms, int32_t* http_status, double* total_time) {
  return operation_->ChkServerStatus(timeout_ms, http_status, total_time);
}

int32_t VTD::FreeBucket(uint64_t bucket_id) { return operation_->FreeBucket(bucket_id); }

}  // namespace corvane::vantor
