#include "service/product_user_agent.h"

#include <vector>

#include "common/library_version.h"
#include "common/text_match.h"
#include "config/vt_configure.h"
#include "logging/log.h"
#include "vantorlib.h"

namespace corvane::vantor {
namespace {

std::wstring ReadString(const VtConfigure& config, int32_t key) {
  std::wstring value;
  config.GetString(key, &value);
  return value;
}

// Keeps empty fields, the last one included: "a;;b;" gives "a", "", "b" and "", and an empty text
// gives one empty field. The count is therefore one more than the number of separators.
std::vector<std::wstring> SplitFields(const std::wstring& text) {
  std::vector<std::wstring> fields;
  size_t start = 0;
  for (;;) {
    size_t pos = text.find(L';', start);
    if (pos == std::wstring::npos) {
      fields.push_back(text.substr(start));
      return fields;
    }
    fields.push_back(text.substr(start, pos - start));
    start = pos + 1;
  }
}

}  // namespace

std::wstring ComposeProductUserAgent(const VtConfigure& config, const CCNamedLog& log) {
  std::wstring text = ReadString(config, VTDL_CONFIG_KEY_PRODUCT_NAME) + L";" +
                      ReadString(config, VTDL_CONFIG_KEY_PRODUCT_VERSION) + L";" +
                      ReadString(config, VTDL_CONFIG_KEY_PRODUCT_BUILD_NUMBER) + L";" +
                      ReadString(config, VTDL_CONFIG_KEY_SERVER_GUID) + L";" +
                      ReadString(config, VTDL_CONFIG_KEY_CLIENT_GUID);
  VT_LOG(log, VT_INFO, "Composed user agent: {0}", text);
  return text;
}

bool IsValidComposedUserAgent(const std::wstring& text) {
  if (text.empty()) return false;
  const std::vector<std::wstring> f = SplitFields(text);
  // A product name that itself contains a semicolon raises the count to six and is refused here.
  if (f.size() != 5) return false;
  // The fields hold no ";" once split, so name and version only need text.
  return !f[0].empty() && !f[1].empty() && IsAsciiDigits(f[2]) &&
         (f[3].empty() || IsGuidText(f[3])) && IsGuidText(f[4]);
}

int32_t VerifyProductUserAgent(VtConfigure& config, const CCNamedLog& log) {
  int32_t ex = 0;
  config.GetInteger(VTDL_CONFIG_KEY_ENABLE_USER_AGENT_EX, &ex);
  if (ex == 1) {
    const std::wstring composed = ComposeProductUserAgent(config, log);
    int32_t verify = 1;
    config.GetInteger(VTDL_CONFIG_KEY_ENABLE_USER_AGENT_VERIFICATION, &verify);
    if (verify == 0 || IsValidComposedUserAgent(composed)) {
      config.SetString(VTDL_CONFIG_KEY_PRODUCT_USER_AGENT, composed);
      return VTDL_OK;
    }
    VT_LOG(log, VT_ERROR, "Product user agent is invalid: {0}", composed);
    return VTDL_INVALID_USER_AGENT;
  }
  VT_LOG(log, VT_WARN, "Old product user agent is used: {0}",
         ReadString(config, VTDL_CONFIG_KEY_PRODUCT_USER_AGENT));
  return VTDL_OK;
}

}  // namespace corvane::vantor
