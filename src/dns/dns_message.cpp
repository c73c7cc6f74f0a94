#include "dns/dns_message.h"

#include <cstring>

namespace corvane::vantor {

namespace {

constexpr size_t kHeaderSize = 12;
constexpr size_t kRecordFixedSize = 10;  // type, class, ttl, data length
constexpr size_t kMaxLabel = 63;
constexpr size_t kMaxWireName = 255;

uint16_t Read16(const uint8_t* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }

void Write16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v >> 8);
  p[1] = static_cast<uint8_t>(v & 0xFF);
}

}  // namespace

// Each node owns the next, so default destruction would nest one call per node. Moving the
// successor out before its owner is freed leaves that owner with a null next.
AddressInfoNode::~AddressInfoNode() {
  std::unique_ptr<AddressInfoNode> rest = std::move(next);
  while (rest) rest = std::move(rest->next);
}

size_t BuildQuery(std::string_view name, uint16_t type, uint16_t identifier, uint8_t* buffer,
                  size_t capacity) {
  if (!buffer) return 0;
  // The cut cannot turn a long name into a valid shorter one: the wire limit below allows at most
  // 253 characters, so a cut name is still refused.
  name = name.substr(0, kDnsMaxHostChars);
  if (!name.empty() && name.back() == '.') name.remove_suffix(1);  // fully qualified form
  if (name.empty()) return 0;

  uint8_t encoded[kMaxWireName + 1];
  size_t n = 0;
  size_t start = 0;
  for (;;) {
    const size_t dot = name.find('.', start);
    const std::string_view label =
        name.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    if (label.empty() || label.size() > kMaxLabel) return 0;
    // Counts this label's length byte, its text and the closing zero. For "a.bc" the bytes are 1 a
    // 2 b c 0, so n ends at 6 and the query takes 12 + 6 + 4 = 22 bytes.
    if (n + 1 + label.size() + 1 > kMaxWireName) return 0;
    encoded[n++] = static_cast<uint8_t>(label.size());
    std::memcpy(encoded + n, label.data(), label.size());
    n += label.size();
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  encoded[n++] = 0;

  const size_t total = kHeaderSize + n + 4;
  if (total > capacity) return 0;
  std::memset(buffer, 0, kHeaderSize);
  Write16(buffer + 0, identifier);
  Write16(buffer + 2, 0x0100);  // standard query, recursion desired
  Write16(buffer + 4, 1);       // one question
  std::memcpy(buffer + kHeaderSize, encoded, n);
  Write16(buffer + kHeaderSize + n, type);
  Write16(buffer + kHeaderSize + n + 2, 1);  // class IN
  return total;
}

// The offset changes only on success. Pointers are stepped over, not followed, and each pass moves
// forward, so the loop ends for any input.
bool SkipName(const uint8_t* message, size_t length, size_t* offset) {
  if (!message || !offset) return false;
  size_t pos = *offset;
  for (;;) {
    if (pos >= length) return false;
    const uint8_t b = message[pos];
    if (b == 0) {
      *offset = pos + 1;
      return true;
    }
    if (b >= 192) {  // compression pointer: the name ends after its second byte
      if (pos + 2 > length) return false;
      *offset = pos + 2;
      return true;
    }
    if (b < 64) {
      pos += 1 + static_cast<size_t>(b);
      continue;  // a label running past the end fails at the top
    }
    if ((b & 0x3F) == 1) {  // bit-string label
      if (pos + 2 > length) return false;
      // A count byte of 0 means 256 bits, which is 32 bytes of data; a count of 9 rounds up to 2
      // bytes, so pos moves by 4.
      const size_t bits = message[pos + 1] == 0 ? 256 : message[pos + 1];
      pos += 2 + (bits + 7) / 8;
      if (pos > length) return false;
      continue;
    }
    return false;
  }
}

bool AnswersQuery(const uint8_t* answer, size_t answer_length, const uint8_t* query,
                  size_t query_length) {
  if (!answer || !query || answer_length < query_length || query_length <= kHeaderSize) {
    return false;
  }
  if (Read16(answer) != Read16(query)) return false;
  const uint16_t flags = Read16(answer + 2);
  if ((flags & 0x8000) == 0) return false;  // not a response
  if ((flags & 0x0200) != 0) return false;  // truncated
  if (Read16(answer + 4) != 1) return false;
  // The question section: the query's own bytes (its name has no
  // compression), letters in any case.
  for (size_t i = kHeaderSize; i < query_length; ++i) {
    uint8_t a = answer[i];
    uint8_t q = query[i];
    if (a >= 'A' && a <= 'Z') a = static_cast<uint8_t>(a - 'A' + 'a');
    if (q >= 'A' && q <= 'Z') q = static_cast<uint8_t>(q - 'A' + 'a');
    if (a != q) return false;
  }
  return true;
}

std::unique_ptr<AddressInfoNode> ParseResponse(const uint8_t* message, size_t length,
                                               uint16_t identifier, uint16_t port, uint16_t type) {
  if (!message || length < kHeaderSize) return nullptr;
  const uint16_t flags = Read16(message + 2);
  if (Read16(message) != identifier) return nullptr;
  if ((flags & 0x8000) == 0) return nullptr;  // not a response
  if ((flags & 0x000F) != 0) return nullptr;  // an error: name error, server failure, refusal
  if (Read16(message + 4) != 1) return nullptr;
  const size_t answers = Read16(message + 6);
  if (answers == 0) return nullptr;

  size_t pos = kHeaderSize;
  if (!SkipName(message, length, &pos)) return nullptr;
  pos += 4;  // question type and class

  std::unique_ptr<AddressInfoNode> head;
  std::unique_ptr<AddressInfoNode>* tail = &head;
  for (size_t record = 0; record < answers && pos < length; ++record) {
    if (!SkipName(message, length, &pos)) break;
    if (pos + kRecordFixedSize > length) break;
    const uint16_t record_type = Read16(message + pos);
    const uint16_t record_class = Read16(message + pos + 2);
    const size_t data_length = Read16(message + pos + 8);
    pos += kRecordFixedSize;
    if (pos + data_length > length) break;

    const size_t wanted = type == kDnsTypeA ? 4 : 16;
    if (record_type == type && record_class == 1 && data_length == wanted &&
        (type == kDnsTypeA || type == kDnsTypeAAAA)) {
      auto node = std::make_unique<AddressInfoNode>();
      node->address.family = type == kDnsTypeA ? IpFamily::kIPv4 : IpFamily::kIPv6;
      std::memcpy(node->address.bytes.data(), message + pos, data_length);
      node->port = port;
      *tail = std::move(node);
      tail = &(*tail)->next;
    }
    pos += data_length;
  }
  return head;
}

}  // namespace corvane::vantor
