// Feeds arbitrary bytes to the DNS answer walk. The identifier is taken from
// the input itself so that most inputs get past the header checks.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "dns/dns_message.h"

using namespace corvane::vantor;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const uint16_t id = size >= 2 ? static_cast<uint16_t>((data[0] << 8) | data[1]) : 0;
  auto nodes = ParseResponse(data, size, id, 53, size % 2 ? kDnsTypeA : kDnsTypeAAAA);
  size_t count = 0;
  for (const AddressInfoNode* n = nodes.get(); n; n = n->next.get()) {
    if (n->port != 53) __builtin_trap();
    ++count;
  }
  if (count > size / 14) __builtin_trap();  // every address needs a record of its own

  size_t offset = size > 12 ? 12 : 0;
  if (SkipName(data, size, &offset) && offset > size) __builtin_trap();

  uint8_t query[kDnsMessageSize];
  const size_t n = BuildQuery(std::string_view(reinterpret_cast<const char*>(data), size),
                              kDnsTypeA, id, query, sizeof query);
  if (n > sizeof query) __builtin_trap();
  if (n > 0 && AnswersQuery(data, size, query, n) &&
      (size < n || data[0] != query[0] || data[1] != query[1])) {
    __builtin_trap();
  }
  return 0;
}
