// The name-resolution service the HTTP client falls back to when libcurl
// cannot resolve the service host or the proxy.
//
// The HTTP client only needs one call: resolve a host (from the cache or the
// library's own DNS client) to a single address. The owner of the resolver
// (the service object) hands it in at construction; the client works without
// one and then simply returns libcurl's resolve error.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>

#include "common/krd_status.h"

namespace corvane::vantor {

class DnsResolver {
 public:
  // Answers true once the caller no longer wants the result (its transfer
  // was stopped); may be empty.
  using StopCheck = std::function<bool()>;

  DnsResolver() = default;
  DnsResolver(const DnsResolver&) = delete;
  DnsResolver& operator=(const DnsResolver&) = delete;
  virtual ~DnsResolver() = default;

  // Resolves `host` to one address in text form. `family` is 0 (any), 1
  // (IPv4) or 2 (IPv6); `preference` chooses the family tried first when
  // `family` is 0. A resolution still waiting for an answer gives up once
  // `should_stop` answers true. Returns KRD_OK with `*address` set, or a
  // KRD_ failure code with `*address` untouched.
  virtual KRDStatus CheckCacheAndResolve(const std::wstring& host, int32_t family,
                                         int32_t preference, std::wstring* address,
                                         const StopCheck& should_stop) = 0;
};

// Adapts any object with a matching CheckCacheAndResolve member (the DNS
// result cache) to DnsResolver, sharing ownership of it. A member that takes
// the stop check as a fifth argument gets it.
template <typename Helper>
class DnsResolverAdapter final : public DnsResolver {
 public:
  explicit DnsResolverAdapter(std::shared_ptr<Helper> helper) : helper_(std::move(helper)) {}

  KRDStatus CheckCacheAndResolve(const std::wstring& host, int32_t family, int32_t preference,
                                 std::wstring* address, const StopCheck& should_stop) override {
    if (!helper_) return KRD_NOT_INITIALIZED;
    if constexpr (requires(Helper & h, std::wstring * out) {
                    h.CheckCacheAndResolve(host, family, preference, out, should_stop);
                  }) {
      return helper_->CheckCacheAndResolve(host, family, preference, address, should_stop);
    } else {
      return helper_->CheckCacheAndResolve(host, family, preference, address);
    }
  }

  const std::shared_ptr<Helper>& helper() const noexcept { return helper_; }

 private:
  std::shared_ptr<Helper> helper_;
};

// MakeDnsResolver(trueDnsHelper) -> shared DnsResolver over it (null stays null).
template <typename Helper>
std::shared_ptr<DnsResolver> MakeDnsResolver(std::shared_ptr<Helper> helper) {
  if constexpr (std::is_base_of_v<DnsResolver, Helper>) {
    return helper;
  } else {
    if (!helper) return nullptr;
    return std::make_shared<DnsResolverAdapter<Helper>>(std::move(helper));
  }
}

}  // namespace corvane::vantor
