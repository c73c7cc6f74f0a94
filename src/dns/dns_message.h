// DNS messages of the own resolver: the query it sends and the walk over the
// answer that collects A and AAAA addresses.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

#include "platform/ip_address.h"

namespace corvane::vantor {

inline constexpr size_t kDnsMessageSize = 512;  // one buffer for query and answer
inline constexpr uint16_t kDnsTypeA = 1;
inline constexpr uint16_t kDnsTypeAAAA = 28;
inline constexpr size_t kDnsMaxHostChars = 256;

// One address of an answer; the list is owned by whoever received it.
struct AddressInfoNode {
  AddressInfoNode() = default;
  AddressInfoNode(const AddressInfoNode&) = delete;
  AddressInfoNode& operator=(const AddressInfoNode&) = delete;
  ~AddressInfoNode();  // frees the rest of the list without recursion

  std::unique_ptr<AddressInfoNode> next;
  IpAddress address;
  uint16_t port = 0;  // host order
};

// Writes a standard recursive query for `name` (at most its first 256
// characters) and `type` into `buffer`. Returns the message length, or 0 when
// the name cannot be encoded (empty, an empty or over-long label, more than
// 255 bytes on the wire) or does not fit `capacity`.
size_t BuildQuery(std::string_view name, uint16_t type, uint16_t identifier, uint8_t* buffer,
                  size_t capacity);

// Steps over the name starting at `*offset`. True with `*offset` just past
// it; false when the name is unusable or runs past `length`.
bool SkipName(const uint8_t* message, size_t length, size_t* offset);

// True when `answer` answers `query` (as BuildQuery wrote it): the same
// identifier, the response bit set, the truncation bit clear (the client
// has no TCP to fetch the whole answer), and exactly one question equal to
// the query's: the same name (letters compared without regard to case),
// type and class. Anything else is not this query's answer, whoever sent it.
bool AnswersQuery(const uint8_t* answer, size_t answer_length, const uint8_t* query,
                  size_t query_length);

// The addresses of an answer to query `identifier` for records of `type`
// (kDnsTypeA or kDnsTypeAAAA), in message order, each with `port`: only the
// records of the answer section of that type and class IN (alias records
// are stepped over; the authority and additional sections are not looked
// at). Null unless the header says: same identifier, response, no error
// (response code 0), one question, at least one answer. A record that
// reaches past `length` ends the walk; addresses found before it are kept.
std::unique_ptr<AddressInfoNode> ParseResponse(const uint8_t* message, size_t length,
                                               uint16_t identifier, uint16_t port, uint16_t type);

}  // namespace corvane::vantor
