#include "registry/library_setup.h"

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
#include "platform/module_events.h"

namespace corvane::vantor {

namespace {

void EndOpenSslThread() noexcept { OPENSSL_thread_stop(); }

constexpr const wchar_t kLogIniFileName[] = L"vantorlib_log.ini";
constexpr const wchar_t kGlobalTag[] = L"GLOB";

}  // namespace

LibrarySetup::LibrarySetup() {
  // The process-wide named log must outlive the teardown, which still logs;
  // touching it here orders its destruction after ours.
  (void)GlobalNamedLog();
}

LibrarySetup::~LibrarySetup() = default;

std::shared_ptr<CCNamedLog> LibrarySetup::NewNamedLog() const {
  return std::make_shared<CCNamedLog>(log_config_, kGlobalTag);
}

KRDStatus LibrarySetup::SetUpLibraries(const CCNamedLog& logger) {
  VT_LOG(logger, VT_INFO, "vantorlib {0}.{1}.{2}", kLibraryVersionMajor, kLibraryVersionMinor,
         kLibraryVersionBuild);

  const CURLcode curl_rc = curl_global_init(CURL_GLOBAL_ALL);
  if (curl_rc != CURLE_OK) {
    VT_LOG(logger, VT_WARN, "curl_global_init failed. err = {0}", static_cast<int>(curl_rc));
    curl_init_code_.store(static_cast<int>(curl_rc), std::memory_order_relaxed);
    return KRD_FAIL;
  }
  curl_initialized_ = true;
  curl_init_code_.store(CURLE_OK, std::memory_order_relaxed);
  // OpenSSL linked into a DLL frees a thread's state (its error queue, its
  // random generators) only when told that the thread ends, as its own
  // DLL's entry point would tell it.
  SetThreadEndHook(&EndOpenSslThread);

  // libcurl offers no way to abandon its pending name-resolution threads, so
  // there is no resolver flag to obtain here.

  // OpenSSL 3 sets itself up on first use and locks internally: nothing is
  // asked of it here. Its process-wide state is cleaned up at the teardown.
  openssl_cleanup_due_ = true;

  VT_LOG(logger, VT_DEBUG, "Get rand status...");
  (void)RAND_status();
  return KRD_OK;
}

KRDStatus LibrarySetup::SetUpLogging(const void* module_handle,
                                     std::shared_ptr<CCNamedLog>* logger) {
  try {
    // A provisional log, relative to the current folder, only so that the
    // search for the real log settings has somewhere to write.
    auto provisional = std::make_shared<CCLog>(kLogIniFileName, true);
    auto provisional_logger = std::make_shared<CCNamedLog>(provisional, kGlobalTag);

    std::wstring ini_path;
    LogIniConfigFilePathHelper search(*provisional_logger, module_handle, kLogIniFileName);
    if (search.SearchConfigPath(&ini_path, nullptr) != KRD_OK) ini_path.clear();

    auto log_config = std::make_shared<CCLog>(ini_path, true);
    auto registry_logger = std::make_shared<CCNamedLog>(log_config, kGlobalTag);
    for (const std::string& why : search.SkippedFiles())
      VT_LOG(registry_logger, VT_WARN, "{0}", why);
    auto process_logger = std::make_shared<CCNamedLog>(log_config, kGlobalTag);

    log_config_ = std::move(log_config);
    *logger = std::move(registry_logger);
    SetGlobalNamedLog(std::move(process_logger));
    return KRD_OK;
  } catch (...) {
    return KRD_FAIL;
  }
}

void LibrarySetup::PrepareFork() {
  if (log_config_) log_config_->PrepareFork();
}

void LibrarySetup::AfterFork(bool in_child) {
  if (log_config_) log_config_->AfterFork(in_child);
}

void LibrarySetup::TearDownLibraries(const CCNamedLog* logger, bool in_detach) {
  const bool clean_up_libraries = !in_detach;
  if (curl_initialized_ && clean_up_libraries) {
    curl_global_cleanup();
    curl_initialized_ = false;
  }

  bool openssl_cleaned = false;
  if (openssl_cleanup_due_ && clean_up_libraries) {
    openssl_cleanup_due_ = false;
    OPENSSL_thread_stop();  // the calling thread's error and local state
    CONF_modules_unload(1);
    openssl_cleaned = true;
  }
  VT_LOG(logger, VT_DEBUG, "Cleanup OpenSSL result={0}", openssl_cleaned);
}

void LibrarySetup::FlushLog(bool wait) {
  if (!log_config_) return;
  if (wait) {
    log_config_->Flush(0);
  } else {
    log_config_->FlushWithoutWaiting(false);
  }
}

void LibrarySetup::ReleaseLog() noexcept { log_config_.reset(); }

}  // namespace corvane::vantor
