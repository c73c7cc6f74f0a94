// VTD: the service object behind one handle (one engine type and operation
// type). The exported functions reach it through the registry and hold it by
// shared ownership for the duration of each call.
//
// VTD makes the object and reads what its creation reads; every other call
// goes to the one operation chosen when the object is made (a query service,
// a no-socket service or a server probe, by the operation type), which
// refuses with VTDL_INVALID_PARAM a call its operation type does not serve.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "vantorlib.h"

namespace corvane::vantor {

class CCNamedLog;
class ServiceContext;
class VtConfigure;
class VtdOperation;

class VTD {
 public:
  // What Create read and set up, each a public status (VTDL_OK when done).
  struct CreationReport {
    int32_t ini = VTDL_OK;           // the service INI file (LoadIniFile)
    int32_t counters = VTDL_OK;      // the counter block, when the INI asks for it
    int32_t certificates = VTDL_OK;  // the search for a CA store beside the module
  };

  // Makes the service object of a handle and reads what its creation reads:
  // the service INI file, then the counter block (when the INI switches it
  // on), then the CA store search (when no CaInfoPath is set). None of these
  // stops the object from being made: a step that fails is logged with its
  // cause, the object keeps its defaults, and its status goes to `report`
  // (may be null). VTDL_OK with `*out` set; VTDL_INVALID_PARAM for a null
  // `out`; VTDL_FAIL when the object itself could not be made.
  static int32_t Create(int32_t engine_type, uint32_t operation_type,
                        std::function<bool()> freeing_probe, std::shared_ptr<VTD>* out,
                        CreationReport* report = nullptr);

  // The object alone, on its table's defaults: no file is read and no shared
  // memory opened (Create does that). `freeing_probe` answers whether the
  // process is unloading the library (the result cache consults it while it
  // writes its file); may be empty. Throws std::invalid_argument for an
  // operation type other than VTDL_QUERY, VTDL_NO_SOCKET and
  // VTDL_CHK_SVR_STATUS.
  VTD(int32_t engine_type, uint32_t operation_type, std::function<bool()> freeing_probe = {});
  virtual ~VTD();
  VTD(const VTD&) = delete;
  VTD& operator=(const VTD&) = delete;

  int32_t EngineType() const noexcept { return engine_type_; }
  uint32_t OperationType() const noexcept { return operation_type_; }

  // The handle's configuration and its named log ("FILE", "BHVR" or "GLOB").
  const std::shared_ptr<VtConfigure>& Config() const noexcept;
  const std::shared_ptr<CCNamedLog>& Logger() const noexcept;

  // Public statuses (VTDL_ codes).
  int32_t Initialize();     // vtStartService
  int32_t SetStopEvent();   // vtAsyncStopService
  int32_t RefreshConfig();  // vtReloadService
  int32_t Deinitialize();   // full stop, from vtDeleteHandle
  int32_t Query(const void* keys, const uint8_t* input, uint32_t input_size,
                vtResultStruct* result);
  int32_t ComposeHTTPRequestInfo(const void* keys, const uint8_t* input, uint32_t input_size,
                                 vtHTTPRequestInfo* info);
  int32_t ComposeResultHandle(const vtHTTPResponseInfo* response, vtResultStruct* result);
  int32_t ChkServerStatus(uint32_t timeout_ms, int32_t* http_status, double* total_time);
  int32_t FreeBucket(uint64_t bucket_id);

 private:
  int32_t LoadIniFile();
  int32_t InitPerfCounter();
  int32_t SearchCertificateStore();
  int32_t OpenPerfCounter(const std::string& name);

  const int32_t engine_type_;
  const uint32_t operation_type_;
  // The operation borrows the context: it is made after it and goes first.
  const std::unique_ptr<ServiceContext> context_;
  const std::unique_ptr<VtdOperation> operation_;
};

}  // namespace corvane::vantor
