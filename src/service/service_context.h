// ServiceContext: what every operation of one service object shares. Private
// to the service layer.
//
// The engine type, the handle's named log ("FILE", "BHVR" or "GLOB") and its
// configuration exist for the object's whole life; the counter block and the
// statistics over it exist from creation (when the INI switches them on) until
// the full stop releases them. The object that owns the context (VTD) outlives
// every operation that borrows it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "common/thread_annotations.h"
#include "config/vt_configure.h"

namespace corvane::vantor {

class CCNamedLog;
class CShmPerfObjectEx;
class HttpQueryStatistic;
class TrueDnsHelper;

class ServiceContext {
 public:
  // `freeing_probe` answers whether the process is unloading the library (the
  // result cache consults it while it writes its file); may be empty.
  ServiceContext(int32_t engine_type, std::function<bool()> freeing_probe);
  ~ServiceContext();
  ServiceContext(const ServiceContext&) = delete;
  ServiceContext& operator=(const ServiceContext&) = delete;

  int32_t EngineType() const noexcept { return engine_type_; }
  const std::shared_ptr<CCNamedLog>& Logger() const noexcept { return logger_; }
  const std::shared_ptr<VtConfigure>& Config() const noexcept { return config_; }
  const std::function<bool()>& FreeingProbe() const noexcept { return freeing_probe_; }

  // The value of an integer key (0 for a key the table does not have).
  int32_t ReadInteger(int32_t key) const noexcept { return config_->IntegerValue(key); }
  std::wstring ReadString(int32_t key) const;

  // Installs the counter block opened at creation, with the statistics over it.
  void SetCounters(std::shared_ptr<CShmPerfObjectEx> counters);
  // The counters and statistics, or null (none opened, or released). A call
  // that started before a full stop may still read them: each read takes the
  // lock they are released under.
  std::shared_ptr<CShmPerfObjectEx> SharedCounters() const;
  std::shared_ptr<HttpQueryStatistic> SharedStats() const;
  // Releases both (the full stop).
  void ReleaseCounters();

  // A DNS helper on this handle's counters and purge interval.
  std::shared_ptr<TrueDnsHelper> MakeDnsHelper() const;

 private:
  const int32_t engine_type_;
  const std::function<bool()> freeing_probe_;
  std::shared_ptr<CCNamedLog> logger_;
  std::shared_ptr<VtConfigure> config_;

  mutable Mutex parts_mutex_;
  std::shared_ptr<CShmPerfObjectEx> counters_ VT_GUARDED_BY(parts_mutex_);
  std::shared_ptr<HttpQueryStatistic> stats_ VT_GUARDED_BY(parts_mutex_);
};

}  // namespace corvane::vantor
