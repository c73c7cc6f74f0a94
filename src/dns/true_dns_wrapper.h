// One complete resolution with the own DNS client, the addresses as text.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "common/krd_status.h"
#include "dns/name_resolver.h"
#include "platform/ip_address.h"

namespace corvane::vantor {

class CCNamedLog;

// Address families of the resolution and their names in messages.
enum : int32_t { kDnsFamilyNone = 0, kDnsFamilyIPv4 = 1, kDnsFamilyIPv6 = 2 };
const char* DnsFamilyName(int32_t family);  // "NONE", "IPv4", "IPv6"

// Why a resolution ended without addresses, beyond its status.
struct DnsResolveOutcome {
  bool client_busy = false;  // another resolution held the client
  bool stopped = false;      // the stop check asked to give up
};

// Resolves `host` (converted to the system code page) for family 1 (A) or
// 2 (AAAA), logging to `log` (may be null). KRD_OK replaces `*addresses`
// with the answer's addresses in order; KRD_RESOLVE_FAIL and
// KRD_INVALID_PARAMS leave it as it was.
KRDStatus TrueDnsResolve(const CCNamedLog* log, const std::wstring& host, int32_t family,
                         std::vector<std::wstring>* addresses, const DnsStopCheck& should_stop = {},
                         DnsResolveOutcome* outcome = nullptr);

// Dotted decimal.
std::wstring FormatIPv4Address(const IpAddress& address);
// Eight groups in lower-case hexadecimal without leading zeros, joined by
// colons, never compressed: 2001:db8:0:0:0:0:0:1.
std::wstring FormatIPv6Address(const IpAddress& address);

}  // namespace corvane::vantor
