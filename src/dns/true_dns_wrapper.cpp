#include "dns/true_dns_wrapper.h"

#include <fmt/format.h>
#include <fmt/xchar.h>

#include "logging/function_tracer.h"
#include "logging/log.h"
#include "platform/code_page.h"

namespace corvane::vantor {

const char* DnsFamilyName(int32_t family) {
  switch (family) {
    case kDnsFamilyIPv4:
      return "IPv4";
    case kDnsFamilyIPv6:
      return "IPv6";
    default:
      return "NONE";
  }
}

std::wstring FormatIPv4Address(const IpAddress& address) {
  const auto& b = address.bytes;
  return fmt::format(L"{}.{}.{}.{}", b[0], b[1], b[2], b[3]);
}

std::wstring FormatIPv6Address(const IpAddress& address) {
  const auto& b = address.bytes;
  // Bytes are in network order, high byte first: 0x0d and 0xb8 give 0x0db8, printed as "db8".
  auto group = [&](int i) { return static_cast<unsigned>((b[2 * i] << 8) | b[2 * i + 1]); };
  return fmt::format(L"{:x}:{:x}:{:x}:{:x}:{:x}:{:x}:{:x}:{:x}", group(0), group(1), group(2),
                     group(3), group(4), group(5), group(6), group(7));
}

KRDStatus TrueDnsResolve(const CCNamedLog* log, const std::wstring& host, int32_t family,
                         std::vector<std::wstring>* addresses, const DnsStopCheck& should_stop,
                         DnsResolveOutcome* outcome) {
  VT_TRACE_FUNCTION(log);
  if (outcome) *outcome = DnsResolveOutcome{};
  if (!addresses) {
    VT_LOG(log, VT_ERROR, "Input should not be NULL");
    return KRD_INVALID_PARAMS;
  }
  VT_LOG(log, VT_DEBUG, "Resolve host {0} to {1}", host, DnsFamilyName(family));

  VT_LOG(log, VT_DEBUG, "Call OzInitNameResolver");
  bool busy = false;
  if (!OzInitNameResolver(nullptr, &busy)) {
    VT_LOG(log, VT_ERROR, "OzInitNameResolver failed");
    if (outcome) outcome->client_busy = busy;
    return KRD_RESOLVE_FAIL;
  }

  VT_LOG(log, VT_DEBUG, "Call OzGetAddressInfo");
  if (family == kDnsFamilyNone) {
    VT_LOG(log, VT_WARN, "Unsupported type");
    OzDeInitNameResolver();
    return KRD_INVALID_PARAMS;
  }
  std::unique_ptr<AddressInfoNode> nodes;
  if (family == kDnsFamilyIPv4 || family == kDnsFamilyIPv6) {
    bool stopped = false;
    nodes = OzGetAddressInfo(WideToAnsi(host), family, 0, should_stop, &stopped);
    if (outcome) outcome->stopped = stopped;
  }

  if (nodes) {
    addresses->clear();
    for (const AddressInfoNode* n = nodes.get(); n; n = n->next.get()) {
      if (n->address.family == IpFamily::kIPv4) {
        addresses->push_back(FormatIPv4Address(n->address));
        VT_LOG(log, VT_DEBUG, "IPv4 address {0}", addresses->back());
      } else {
        addresses->push_back(FormatIPv6Address(n->address));
        VT_LOG(log, VT_DEBUG, "IPv6 address {0}", addresses->back());
      }
    }
    VT_LOG(log, VT_DEBUG, "Call OzFreeAddressInfo");
    OzFreeAddressInfo(std::move(nodes));
    VT_LOG(log, VT_DEBUG, "Call OzDeInitNameResolver");
    OzDeInitNameResolver();
    return KRD_OK;
  }

  VT_LOG(log, VT_WARN, "Could not resolve host");
  VT_LOG(log, VT_DEBUG, "Call OzFreeAddressInfo");
  VT_LOG(log, VT_DEBUG, "Call OzDeInitNameResolver");
  OzDeInitNameResolver();
  return KRD_RESOLVE_FAIL;
}

}  // namespace corvane::vantor
