// LibrarySetup: the one-time set-up of logging and of the HTTP and TLS
// libraries (libcurl, OpenSSL), and their teardown when the module is
// unloaded. The registry runs it: the set-up at its first Initialize, the
// teardown at its own (CGlobalObjectAccessor::FreeGlobalObjects).
//
// Inside an operating-system detach (Windows: a DLL's static destructors run
// in DllMain, under the loader lock; see platform/module_events.h) nothing
// here may wait for a lock another thread may hold, nor free a library:
// libcurl's global clean-up frees the libraries it loaded and ends Winsock,
// OpenSSL's unloads configuration modules. libcurl and OpenSSL then stay set
// up: a process going on after FreeLibrary keeps their few global
// allocations, and at the process's end the system reclaims everything.
//
// Not thread-safe: the registry serialises the set-up, and the teardown runs
// once, when no set-up can start any more.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "common/krd_status.h"

namespace corvane::vantor {

class CCLog;
class CCNamedLog;

class LibrarySetup {
 public:
  LibrarySetup();
  ~LibrarySetup();
  LibrarySetup(const LibrarySetup&) = delete;
  LibrarySetup& operator=(const LibrarySetup&) = delete;

  // Whether the log is set up (SetUpLogging succeeded, and ReleaseLog has
  // not run since).
  bool LogReady() const noexcept { return log_config_ != nullptr; }
  // A new "GLOB" named log on the process-wide log; LogReady() must hold.
  std::shared_ptr<CCNamedLog> NewNamedLog() const;

  // Finds the log settings (the log INI file beside `module_handle`'s module
  // or in the current folder), makes the process-wide log on them and makes
  // it the global named log. KRD_OK with a "GLOB" named log for the caller
  // in `*logger`, or KRD_FAIL.
  KRDStatus SetUpLogging(const void* module_handle, std::shared_ptr<CCNamedLog>* logger);
  // Sets up libcurl and OpenSSL, logging to `logger`: KRD_OK or KRD_FAIL.
  KRDStatus SetUpLibraries(const CCNamedLog& logger);
  // The libcurl code of the last failed set-up; 0 (CURLE_OK) once it
  // succeeded or before it ran. Kept here, never in errno.
  int CurlInitCode() const noexcept { return curl_init_code_.load(std::memory_order_relaxed); }

  // Around a fork: the process-wide log's locks (CCLog::PrepareFork).
  void PrepareFork();
  void AfterFork(bool in_child);

  // Cleans libcurl and OpenSSL up, unless `in_detach` (see above), and logs
  // whether OpenSSL was to `logger` (null: nowhere).
  void TearDownLibraries(const CCNamedLog* logger, bool in_detach);
  // Writes what the log has queued: `wait` for its locks, or only when they
  // are free (inside a detach).
  void FlushLog(bool wait);
  // Lets go of the process-wide log (the last step of the teardown).
  void ReleaseLog() noexcept;

 private:
  std::shared_ptr<CCLog> log_config_;  // the process-wide log object
  // What the set-up did and the teardown has still to undo: libcurl's global
  // set-up, and OpenSSL's clean-up once the set-up went through.
  bool curl_initialized_ = false;
  bool openssl_cleanup_due_ = false;
  std::atomic<int> curl_init_code_{0};
};

}  // namespace corvane::vantor
