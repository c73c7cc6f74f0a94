/*
 * Maps setting names to the library's configuration keys and records which settings take a string.
 * One constant table holds everything: FindSetting scans it for a single name, and AllSettings
 * hands out its start for callers to walk themselves. Both rely on the final row with a null name
 * to know where the table ends, as no count is kept.
 */
#include "settings.h"

#include <strings.h>

#include "vantorlib.h"

namespace vantor_tool {
namespace {

// To add a setting, put its row above the null one, since a row after that is never reached. The
// last field must suit the key: true for values such as DataPath or ServerHost that are strings,
// false for the others, such as ThreadCount.
const SettingName kSettings[] = {
    {"EnableCURLVerbose", VTDL_CONFIG_KEY_ENABLE_CURL_VERBOSE, false},
    {"EnableTrueDns", VTDL_CONFIG_KEY_ENABLE_TRUE_DNS, false},
    {"EnablePerfCounter", VTDL_CONFIG_KEY_ENABLE_PERF_COUNTER, false},
    {"EnableCache", VTDL_CONFIG_KEY_ENABLE_CACHE, false},
    {"EnableCdtLog", VTDL_CONFIG_KEY_ENABLE_CDT_LOG, false},
    {"EnableHttps", VTDL_CONFIG_KEY_ENABLE_HTTPS, false},
    {"EnableHttpBodyCompression", VTDL_CONFIG_KEY_ENABLE_HTTP_BODY_COMPRESSION, false},
    {"EnableMultiProcess", VTDL_CONFIG_KEY_ENABLE_MULTI_PROCESS, false},
    {"EnableUserAgentEx", VTDL_CONFIG_KEY_ENABLE_USER_AGENT_EX, false},
    {"EnableUserAgentVerification", VTDL_CONFIG_KEY_ENABLE_USER_AGENT_VERIFICATION, false},
    {"EnableHTTPKeepAlive", VTDL_CONFIG_KEY_ENABLE_HTTP_KEEP_ALIVE, false},
    {"ThreadCount", VTDL_CONFIG_KEY_THREAD_COUNT, false},
    {"TrueDnsCachePurgeInterval", VTDL_CONFIG_KEY_TRUE_DNS_CACHE_PURGE_INTERVAL, false},
    {"ForceReconnectPeriod", VTDL_CONFIG_KEY_FORCE_RECONNECT_PERIOD, false},
    {"CacheSize", VTDL_CONFIG_KEY_CACHE_SIZE, false},
    {"BucketSize", VTDL_CONFIG_KEY_BUCKET_SIZE, false},
    {"LowSpeedTimeout", VTDL_CONFIG_KEY_LOW_SPEED_TIMEOUT, false},
    {"LowSpeedLimit", VTDL_CONFIG_KEY_LOW_SPEED_LIMIT, false},
    {"QueryTimeout", VTDL_CONFIG_KEY_QUERY_TIMEOUT, false},
    {"DeleteHandleDelayTime", VTDL_CONFIG_KEY_DELETE_HANDLE_DELAY_TIME, false},
    {"SSLVersion", VTDL_CONFIG_KEY_SSL_VERSION, false},
    {"IPResolve", VTDL_CONFIG_KEY_IP_RESOLVE, false},
    {"DataPath", VTDL_CONFIG_KEY_DATA_PATH, true},
    {"CaInfoPath", VTDL_CONFIG_KEY_CA_INFO_PATH, true},
    {"CRLFilePath", VTDL_CONFIG_KEY_CRL_FILE_PATH, true},
    {"EnableCloudScan", VTDL_CONFIG_KEY_ENABLE_CLOUD_SCAN, false},
    {"UseProxy", VTDL_CONFIG_KEY_USE_PROXY, false},
    {"VerifyPeer", VTDL_CONFIG_KEY_VERIFY_PEER, false},
    {"TaskTimeout", VTDL_CONFIG_KEY_TASK_TIMEOUT, false},
    {"ProxyPort", VTDL_CONFIG_KEY_PROXY_PORT, false},
    {"ProxyAuth", VTDL_CONFIG_KEY_PROXY_AUTH, false},
    {"CheckServerBodySize", VTDL_CONFIG_KEY_CHECK_SERVER_BODY_SIZE, false},
    {"LanguageInfo", VTDL_CONFIG_KEY_LANGUAGE_INFO, false},
    {"ServerHost", VTDL_CONFIG_KEY_SERVER_HOST, true},
    {"Proxy", VTDL_CONFIG_KEY_PROXY, true},
    {"ProxyUsername", VTDL_CONFIG_KEY_PROXY_USERNAME, true},
    {"ProxyPassword", VTDL_CONFIG_KEY_PROXY_PASSWORD, true},
    {"ProductUserAgent", VTDL_CONFIG_KEY_PRODUCT_USER_AGENT, true},
    {"SSLCiphers", VTDL_CONFIG_KEY_SSL_CIPHERS, true},
    {"OriginServerHost", VTDL_CONFIG_KEY_ORIGIN_SERVER_HOST, true},
    {"ProductName", VTDL_CONFIG_KEY_PRODUCT_NAME, true},
    {"ProductVersion", VTDL_CONFIG_KEY_PRODUCT_VERSION, true},
    {"ProductBuildNumber", VTDL_CONFIG_KEY_PRODUCT_BUILD_NUMBER, true},
    {"ServerGuid", VTDL_CONFIG_KEY_SERVER_GUID, true},
    {"ClientGuid", VTDL_CONFIG_KEY_CLIENT_GUID, true},
    {"TenantId", VTDL_CONFIG_KEY_TENANT_ID, true},
    {"ClpId", VTDL_CONFIG_KEY_CLP_ID, true},
    {nullptr, 0, false},
};

}  // namespace

// The result points into the static table, so it stays valid for the whole run and must not be
// freed. The loop checks the name before comparing, which keeps the null of the last row away from
// strcasecmp.
const SettingName* FindSetting(const std::string& name) {
  for (const SettingName* s = kSettings; s->name; ++s) {
    // The whole name has to match: "cachesize" finds CacheSize, but "Cache" finds nothing. The
    // first matching row wins, so a second row with the same name in another case would be hidden.
    if (strcasecmp(s->name, name.c_str()) == 0) return s;
  }
  return nullptr;
}

// Callers must stop at the null name, not at a key of 0.
const SettingName* AllSettings() { return kSettings; }

}  // namespace vantor_tool
