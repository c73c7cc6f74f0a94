// Where the machine keeps the certificate authorities it trusts, for a TLS
// client that was given no bundle of its own.
#pragma once

namespace corvane::vantor {

enum class SystemTrustStore {
  kTlsLibraryDefault,   // the TLS library's own default file and folder (Linux)
  kOsCertificateStore,  // the operating system's certificate store (Windows' "ROOT")
};

SystemTrustStore MachineTrustStore() noexcept;

}  // namespace corvane::vantor
