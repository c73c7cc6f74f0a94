// Exported functions that need no handle: the version and the FIPS check.
#include <cstring>
#include <string_view>

#include <openssl/evp.h>
#include <openssl/provider.h>

#include "common/library_version.h"
#include "vantorlib.h"

extern "C" {

VTDL_EXPORT int32_t VTDL_CALL vtGetVersion(char* buffer, size_t buffer_size) {
  // A constant text, so concurrent first calls need no set-up of their own.
  constexpr std::string_view version = corvane::vantor::kLibraryVersionText;
  if (buffer == nullptr || buffer_size < version.size() + 1) return VTDL_INVALID_PARAM;
  std::memcpy(buffer, version.data(), version.size());
  buffer[version.size()] = '\0';
  return VTDL_OK;
}

VTDL_EXPORT int32_t VTDL_CALL vtCheckFipsEnabled(void) {
  if (OSSL_PROVIDER_available(nullptr, "fips") == 1 &&
      EVP_default_properties_is_fips_enabled(nullptr) == 1) {
    return VTDL_OK;
  }
  return VTDL_FAIL;
}

}  // extern "C"
