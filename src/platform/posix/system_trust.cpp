#include "platform/system_trust.h"

namespace corvane::vantor {

SystemTrustStore MachineTrustStore() noexcept { return SystemTrustStore::kTlsLibraryDefault; }

}  // namespace corvane::vantor
