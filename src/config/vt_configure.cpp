#include "config/vt_configure.h"

#include <cstdint>
#include <limits>
#include <string_view>
#include <type_traits>

#include "common/text_match.h"
#include "common/url_text.h"
#include "config/wire_text.h"
#include "vantorlib.h"

namespace corvane::vantor {
namespace {

// A setting's value as it may be logged: the user information of a host
// setting (which may carry "user:password@" without a scheme) and of any URL
// in another text is masked.
std::wstring LoggedValue(int32_t key, const std::wstring& value) {
  const bool address = key == VTDL_CONFIG_KEY_SERVER_HOST || key == VTDL_CONFIG_KEY_PROXY ||
                       key == VTDL_CONFIG_KEY_ORIGIN_SERVER_HOST;
  return address || value.find(L"://") != std::wstring::npos ? MaskUserInfo(value) : value;
}

// A whole decimal signed 32-bit number: optional sign, then digits only.
bool ParseInt32(std::wstring_view text, int32_t* out) {
  size_t i = 0;
  bool negative = false;
  if (i < text.size() && (text[i] == L'+' || text[i] == L'-')) {
    negative = text[i] == L'-';
    ++i;
  }
  // Refuses both empty text and a lone sign.
  if (i == text.size()) return false;
  int64_t value = 0;
  for (; i < text.size(); ++i) {
    if (text[i] < L'0' || text[i] > L'9') return false;
    value = value * 10 + (text[i] - L'0');
    // The limit is 2147483648, one above the int32_t maximum, so that the digits of -2147483648
    // get through before the sign is applied; a positive 2147483648 also passes here and fails the
    // range test below. Checking after each digit keeps `value` from overflowing however long the
    // text is.
    if (value > int64_t{1} << 31) return false;
  }
  if (negative) value = -value;
  if (value < std::numeric_limits<int32_t>::min() || value > std::numeric_limits<int32_t>::max()) {
    return false;
  }
  *out = static_cast<int32_t>(value);
  return true;
}

// An IPv6 literal after an optional "scheme://" is put in square brackets so
// that a port can follow it.
std::wstring BracketIpv6Proxy(const std::wstring& value) {
  const size_t scheme_end = value.find(L"://");
  const size_t host_start = scheme_end == std::wstring::npos ? 0 : scheme_end + 3;
  const std::wstring host = value.substr(host_start);
  if (!IsIpv6LiteralForm(host)) return value;
  return value.substr(0, host_start) + L"[" + host + L"]";
}

const wchar_t* Flag(bool b) { return b ? L"True" : L"False"; }

}  // namespace

// The numbers after an integer's name are its default, minimum and maximum, in that order, and the
// last argument says whether it stays settable under limited edit. TaskTimeout, for example,
// starts at 5000, accepts 0 to 600000 and is editable.
VtConfigure::VtConfigure(std::shared_ptr<CCNamedLog> log) : CommonLogger(std::move(log)) {
  constexpr int32_t kMin = std::numeric_limits<int32_t>::min();
  constexpr int32_t kMax = std::numeric_limits<int32_t>::max();
  // Editable after start.
  AddInteger(VTDL_CONFIG_KEY_ENABLE_CLOUD_SCAN, L"EnableCloudScan", 1, 0, 1, true);
  AddInteger(VTDL_CONFIG_KEY_TASK_TIMEOUT, L"TaskTimeout", 5000, 0, 600000, true);
  AddInteger(VTDL_CONFIG_KEY_CHECK_SERVER_BODY_SIZE, L"CheckServerBodySize", 51200, 1, 10485760,
             true);
  AddInteger(VTDL_CONFIG_KEY_LANGUAGE_INFO, L"LanguageInfo", 0, 0, 26, true);
  AddInteger(VTDL_CONFIG_KEY_USE_PROXY, L"UseProxy", 0, 0, 1, true);
  AddInteger(VTDL_CONFIG_KEY_VERIFY_PEER, L"VerifyPeer", 1, 0, 1, true);
  AddInteger(VTDL_CONFIG_KEY_PROXY_PORT, L"ProxyPort", 0, 0, 65535, true);
  // The limits span all of int32_t, so the range checks refuse no number for this key.
  AddInteger(VTDL_CONFIG_KEY_PROXY_AUTH, L"ProxyAuth", 11, kMin, kMax, true);
  AddString(VTDL_CONFIG_KEY_SERVER_HOST, L"ServerHost", L"", true);
  AddString(VTDL_CONFIG_KEY_PROXY, L"Proxy", L"", true);
  AddString(VTDL_CONFIG_KEY_PROXY_USERNAME, L"ProxyUsername", L"", true);
  AddString(VTDL_CONFIG_KEY_PROXY_PASSWORD, L"ProxyPassword", L"", true);
  AddString(VTDL_CONFIG_KEY_PRODUCT_USER_AGENT, L"ProductUserAgent", L";;;;", true);
  AddString(VTDL_CONFIG_KEY_SSL_CIPHERS, L"SSLCiphers", L"", true);
  AddString(VTDL_CONFIG_KEY_ORIGIN_SERVER_HOST, L"OriginServerHost", L"", true);
  AddString(VTDL_CONFIG_KEY_PRODUCT_NAME, L"ProductName", L"", true);
  AddString(VTDL_CONFIG_KEY_PRODUCT_VERSION, L"ProductVersion", L"", true);
  AddString(VTDL_CONFIG_KEY_PRODUCT_BUILD_NUMBER, L"ProductBuildNumber", L"", true);
  AddString(VTDL_CONFIG_KEY_SERVER_GUID, L"ServerGuid", L"", true);
  AddString(VTDL_CONFIG_KEY_CLIENT_GUID, L"ClientGuid", L"", true);
  AddString(VTDL_CONFIG_KEY_TENANT_ID, L"TenantId", L"", true);
  AddString(VTDL_CONFIG_KEY_CLP_ID, L"ClpId", L"", true);
  // Frozen once the service has started.
  AddInteger(VTDL_CONFIG_KEY_ENABLE_CURL_VERBOSE, L"EnableCURLVerbose", 1, 0, 1, false);
  AddInteger(VTDL_CONFIG_KEY_ENABLE_TRUE_DNS, L"EnableTrueDns", 1, 0, 1, false);
  AddInteger(VTDL_CONFIG_KEY_ENABLE_PERF_COUNTER, L"EnablePerfCounter", 0, 0, 1, false);
  AddInteger(VTDL_CONFIG_KEY_ENABLE_CACHE, L"EnableCache", 1, 0, 1, false);
  AddInteger(VTDL_CONFIG_KEY_ENABLE_CDT_LOG, L"EnableCdtLog", 0, 0, 1, false);
  // Minimum and maximum are both 1, so the key cannot be turned off: a 0 gives
  // VTDL_OUT_OF_BOUNDARY and the value remains 1.
  AddInteger(VTDL_CONFIG_KEY_ENABLE_HTTPS, L"EnableHttps", 1, 1, 1, false);
  AddInteger(VTDL_CONFIG_KEY_ENABLE_HTTP_BODY_COMPRESSION, L"EnableHttpBodyCompression", 1, 0, 1,
             false);
  AddInteger(VTDL_CONFIG_KEY_ENABLE_MULTI_PROCESS, L"EnableMultiProcess", 0, 0, 1, false);
  AddInteger(VTDL_CONFIG_KEY_ENABLE_USER_AGENT_EX, L"EnableUserAgentEx", 0, 0, 1, false);
  AddInteger(VTDL_CONFIG_KEY_ENABLE_USER_AGENT_VERIFICATION, L"EnableUserAgentVerification", 1, 0,
             1, false);
  AddInteger(VTDL_CONFIG_KEY_ENABLE_HTTP_KEEP_ALIVE, L"EnableHTTPKeepAlive", 1, 0, 1, false);
  AddInteger(VTDL_CONFIG_KEY_THREAD_COUNT, L"ThreadCount", 5, 0, 200, false);
  AddInteger(VTDL_CONFIG_KEY_TRUE_DNS_CACHE_PURGE_INTERVAL, L"TrueDnsCachePurgeInterval", 1800, 0,
             86400, false);
  AddInteger(VTDL_CONFIG_KEY_FORCE_RECONNECT_PERIOD, L"ForceReconnectPeriod", 300, 0, 86400, false);
  AddInteger(VTDL_CONFIG_KEY_CACHE_SIZE, L"CacheSize", 5000, 0, 100000, false);
  AddInteger(VTDL_CONFIG_KEY_BUCKET_SIZE, L"BucketSize", 100, 0, 200, false);
  AddInteger(VTDL_CONFIG_KEY_LOW_SPEED_TIMEOUT, L"LowSpeedTimeout", 300, 0, 86400, false);
  AddInteger(VTDL_CONFIG_KEY_LOW_SPEED_LIMIT, L"LowSpeedLimit", 5, 0, 1048576, false);
  AddInteger(VTDL_CONFIG_KEY_QUERY_TIMEOUT, L"QueryTimeout", 600, 0, 86400, false);
  AddInteger(VTDL_CONFIG_KEY_DELETE_HANDLE_DELAY_TIME, L"DeleteHandleDelayTime", 10, 0, 60, false);
  AddInteger(VTDL_CONFIG_KEY_SSL_VERSION, L"SSLVersion", 6, 6, 7, false);
  AddInteger(VTDL_CONFIG_KEY_IP_RESOLVE, L"IPResolve", 0, 0, 2, false);
  AddString(VTDL_CONFIG_KEY_DATA_PATH, L"DataPath", L"./", false);
  AddString(VTDL_CONFIG_KEY_CA_INFO_PATH, L"CaInfoPath", L"", false);
  AddString(VTDL_CONFIG_KEY_CRL_FILE_PATH, L"CRLFilePath", L"", false);
}

VtConfigure::~VtConfigure() = default;

void VtConfigure::AddInteger(int32_t key, const wchar_t* name, int32_t def, int32_t min,
                             int32_t max, bool editable) {
  IntegerProperty& prop = integers_[key];
  // IntegerProperty declares Max before Min, so the initializer order differs from the parameter
  // order. `def` fills both Default and the starting Value.
  prop = IntegerProperty{name, max, min, false, editable, def, def};
  const int32_t slot = IntegerSlot(key);
  if (slot >= 0) integer_slots_[static_cast<size_t>(slot)] = &prop;
}

const IntegerProperty* VtConfigure::FindInteger(int32_t key) const noexcept {
  const int32_t slot = IntegerSlot(key);
  // For a key with a slot, a null entry is the final answer and integers_ is not consulted. This
  // holds because AddInteger fills the slot of each key that has one.
  if (slot >= 0) return integer_slots_[static_cast<size_t>(slot)];
  const auto it = integers_.find(key);
  return it == integers_.end() ? nullptr : &it->second;
}

void VtConfigure::AddString(int32_t key, const wchar_t* name, const wchar_t* def, bool editable) {
  strings_[key] = StringProperty{name, false, editable, def, def};
}

int32_t VtConfigure::Set(const std::wstring& name, const std::wstring& value, bool as_const) {
  std::lock_guard<std::mutex> lock(mutex_);
  for (auto& [key, prop] : integers_) {
    if (!EqualsAsciiNoCase(prop.Name, name)) continue;
    int32_t number = 0;
    if (!ParseInt32(value, &number)) {
      VT_LOG(logger_, VT_WARN, "Invalid value {0}", value);
      return VTDL_INVALID_PARAM;
    }
    const bool in_range = number >= prop.Min && number <= prop.Max;
    prop.Value = in_range ? number : prop.Default;
    prop.IsConst = as_const;
    return in_range ? VTDL_OK : VTDL_OUT_OF_BOUNDARY;  // the loader says where it came from
  }
  for (auto& [key, prop] : strings_) {
    if (!EqualsAsciiNoCase(prop.Name, name)) continue;
    if (RefuseWireText(logger_.get(), key, prop.Name, value, VT_WARN)) return VTDL_INVALID_PARAM;
    {
      SpreadExclusiveGuard exclusive(string_values_);
      prop.Value = value;
    }
    prop.IsConst = as_const;
    return VTDL_OK;
  }
  VT_LOG(logger_, VT_WARN, "Invalid key {0}", name);
  return VTDL_NOT_FOUND;
}

template <typename Property>
Property* VtConfigure::FindSettable(std::map<int32_t, Property>& table, int32_t key,
                                    const char* kind, int32_t* status) {
  const auto it = table.find(key);
  if (it == table.end()) {
    VT_LOG(logger_, VT_WARN, "{0} key {1} not found!", kind, key);
    *status = VTDL_NOT_FOUND;
    return nullptr;
  }
  if (it->second.IsConst) {
    VT_LOG(logger_, VT_WARN, "{0} key {1} is a const value, cannot set it", kind, key);
    *status = VTDL_ACCESS_CONST_ERROR;
    return nullptr;
  }
  if (LimitedEdit && !it->second.IsEditable) {
    VT_LOG(logger_, VT_WARN, "{0} key {1} is a limited edit value, cannot set it", kind, key);
    *status = VTDL_ACCESS_FAIL;
    return nullptr;
  }
  *status = VTDL_OK;
  return &it->second;
}

template <typename Property, typename Value>
int32_t VtConfigure::ReadValue(const std::map<int32_t, Property>& table, int32_t key,
                               const char* kind, Value* out) const {
  if (out == nullptr) {
    VT_LOG(logger_, VT_WARN, "Invalid parameter");
    return VTDL_INVALID_PARAM;
  }
  // The tables' keys never change after construction, so finding one needs
  // no lock. An integer is atomic; a string is copied under the shared side
  // of a lock whose readers write only their own thread's slot.
  const Property* prop = nullptr;
  if constexpr (std::is_same_v<Property, IntegerProperty>) {
    prop = FindInteger(key);
  } else {
    const auto it = table.find(key);
    if (it != table.end()) prop = &it->second;
  }
  if (prop == nullptr) {
    VT_LOG(logger_, VT_WARN, "{0} key {1} not found!", kind, key);
    return VTDL_NOT_FOUND;
  }
  if constexpr (std::is_same_v<Property, IntegerProperty>) {
    *out = prop->Value;
  } else {
    SpreadSharedGuard shared(string_values_);
    *out = prop->Value;
  }
  return VTDL_OK;
}

int32_t VtConfigure::SetInteger(int32_t key, int32_t value) {
  std::lock_guard<std::mutex> lock(mutex_);
  int32_t status = VTDL_OK;
  IntegerProperty* prop = FindSettable(integers_, key, "Integer", &status);
  if (prop == nullptr) return status;
  if (value < prop->Min || value > prop->Max) {
    VT_LOG(logger_, VT_WARN,
           "Out of boundary when set Key:{0} to {1}, it should be {2} <= value <= {3}", key, value,
           prop->Min, prop->Max);
    return VTDL_OUT_OF_BOUNDARY;
  }
  prop->Value = value;
  VT_LOG(logger_, VT_DEBUG, "Set configure property {0} to {1}", prop->Name, value);
  return VTDL_OK;
}

int32_t VtConfigure::GetInteger(int32_t key, int32_t* out) const {
  return ReadValue(integers_, key, "Integer", out);
}

int32_t VtConfigure::DefaultInteger(int32_t key) const noexcept {
  const IntegerProperty* prop = FindInteger(key);
  return prop == nullptr ? 0 : prop->Default;
}

int32_t VtConfigure::SetString(int32_t key, const std::wstring& value) {
  std::lock_guard<std::mutex> lock(mutex_);
  int32_t status = VTDL_OK;
  StringProperty* prop = FindSettable(strings_, key, "String", &status);
  if (prop == nullptr) return status;
  if (RefuseWireText(logger_.get(), key, prop->Name, value, VT_ERROR)) return VTDL_INVALID_PARAM;
  std::wstring stored = key == VTDL_CONFIG_KEY_PROXY ? BracketIpv6Proxy(value) : value;
  {
    SpreadExclusiveGuard exclusive(string_values_);
    prop->Value.swap(stored);
  }
  if (key != VTDL_CONFIG_KEY_PROXY_PASSWORD) {
    VT_LOG(logger_, VT_DEBUG, "Set configure property {0} to {1}", prop->Name,
           LoggedValue(key, value));
  }
  return VTDL_OK;
}

int32_t VtConfigure::GetString(int32_t key, std::wstring* out) const {
  return ReadValue(strings_, key, "String", out);
}

void VtConfigure::SetLimitedEdit(bool on) {
  // FindSettable reads the plain bool under the same mutex, so a set already in progress finishes
  // under the old rule and later ones see the new one.
  std::lock_guard<std::mutex> lock(mutex_);
  LimitedEdit = on;
}

std::wstring& VtConfigure::ListProperties(std::wstring& out) const {
  std::wstring text = L"\nList integer properties: \n";
  text += L"[Key] = [Value] \t\t\t(ConfigKey, Min, Max, Default, IsConst, IsEditable)\n";
  std::lock_guard<std::mutex> lock(mutex_);
  for (const auto& [key, p] : integers_) {
    text += p.Name + L" = " + std::to_wstring(p.Value) + L" \t\t\t(" + std::to_wstring(key) +
            L", " + std::to_wstring(p.Min) + L", " + std::to_wstring(p.Max) + L", " +
            std::to_wstring(p.Default) + L", " + Flag(p.IsConst) + L", " + Flag(p.IsEditable) +
            L")\n";
  }
  text += L"\nList string properties: \n";
  text += L"[Key] = [Value] \t\t\t(ConfigKey, Default, IsConst, IsEditable)\n";
  for (const auto& [key, p] : strings_) {
    if (key == VTDL_CONFIG_KEY_PROXY_PASSWORD) continue;
    // Host settings may carry "user:password@": the listing shows "****@".
    text += p.Name + L" = " + LoggedValue(key, p.Value) + L" \t\t\t(" + std::to_wstring(key) +
            L", \"" + LoggedValue(key, p.Default) + L"\", " + Flag(p.IsConst) + L", " +
            Flag(p.IsEditable) + L")\n";
  }
  out = std::move(text);
  return out;
}

}  // namespace corvane::vantor
