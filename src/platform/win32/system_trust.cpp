#include "platform/system_trust.h"

namespace corvane::vantor {

// OpenSSL on Windows has no trusted file of the system's; the machine's
// authorities are in the certificate store, which libcurl reads for OpenSSL
// when asked (CURLSSLOPT_NATIVE_CA).
SystemTrustStore MachineTrustStore() noexcept { return SystemTrustStore::kOsCertificateStore; }

}  // namespace corvane::vantor
