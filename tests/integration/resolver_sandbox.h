// Runs one test in a mount namespace of its own, where the machine's name
// resolution is replaced: getaddrinfo (and so libcurl) reads only a private
// hosts file, and the resolver configuration that the library's own DNS
// client reads names a name server the test starts on loopback.
//
// The test re-executes its own binary under `unshare -m` with a filter that
// selects just this test and an environment variable that marks the inner
// run; the outer run reports the inner result (pass, failure or skip) as its
// own. The inner run inherits the environment, so a sanitizer build stays one.
#pragma once

#include <optional>
#include <string>

#include "support/posix_only.h"

namespace vt_dns_e2e {

// True in the re-executed run inside the namespace.
bool InSandbox();

// In the outer run: runs the current test inside the namespace, reports its
// outcome and answers false (the caller returns). In the inner run: true.
bool EnterSandbox();

// Inner run only: makes the namespace's resolver configuration name `address`
// as its only name server. False with `*error` set when that did not take.
bool PointNameServerAt(const std::string& address, std::string* error);

// Inner run only: the own-DNS resolution count of the file engine's counter
// block (the namespace has a private shared-memory folder, so only this
// process counts there); nullopt while no block exists.
std::optional<uint64_t> FileEngineDnsQueries();

}  // namespace vt_dns_e2e

// First statement of a sandboxed test body. POSIX only: a Windows program
// takes its name servers from the network adapters and its host names from
// the system, neither of which a test can replace for itself alone (under
// Wine they come from Wine's services, outside any namespace); the own DNS
// client is tried there against its own servers in tests/unit/dns.
#define VT_RUN_IN_RESOLVER_SANDBOX()                                                     \
  do {                                                                                   \
    VT_POSIX_ONLY("the machine's resolver is replaced in a mount namespace of its own"); \
    if (!::vt_dns_e2e::EnterSandbox()) return;                                           \
  } while (0)
