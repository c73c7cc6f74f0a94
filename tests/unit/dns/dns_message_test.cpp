/*
 * Checks the DNS wire code by feeding it bytes and comparing what comes back, with no sockets
 * involved. Answers are put together with AnswerBuilder, passed to ParseResponse and turned into a
 * list of address texts, while SkipName and BuildQuery get byte vectors and host names directly.
 * Much of the input is table-driven, with a trace naming the case that failed. The damaged
 * messages matter as much as the good ones: they pin down where the answer walk stops and which
 * addresses found earlier survive.
 */
#include "dns/dns_message.h"

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "dns/true_dns_wrapper.h"
#include "dns_answer_builder.h"

namespace corvane::vantor {
namespace {

using dns_test::AnswerBuilder;
using dns_test::kQuestionNameOffset;

// The short-message case spells this identifier out as the bytes 0x5A, 0x17, so change both
// together.
constexpr uint16_t kId = 0x5A17;
// The low four bits, the response code, are zero here, so a case can set one with an OR:
// `kResponse | 3` is a name error.
constexpr uint16_t kResponse = 0x8180;  // response, recursion desired and available
constexpr uint16_t kCname = 5;

// Flattens a result list in link order, so a comparison also checks the order of the records. A
// null list gives an empty vector.
std::vector<std::wstring> Texts(const AddressInfoNode* node) {
  std::vector<std::wstring> out;
  for (; node; node = node->next.get()) {
    out.push_back(node->address.family == IpFamily::kIPv4 ? FormatIPv4Address(node->address)
                                                          : FormatIPv6Address(node->address));
  }
  return out;
}

// Writes 16-bit groups high byte first. Eight groups make the 16 bytes of an AAAA record; the
// number of groups is not checked.
std::vector<uint8_t> V6(std::initializer_list<uint16_t> groups) {
  std::vector<uint8_t> b;
  for (uint16_t g : groups) {
    b.push_back(static_cast<uint8_t>(g >> 8));
    b.push_back(static_cast<uint8_t>(g));
  }
  return b;
}

// One row of the answer table. An empty `expected` also means that ParseResponse must return null.
// `type` is what the caller asks for and is independent of the question inside the message, so the
// two can be made to disagree.
struct ParseCase {
  const char* name;
  std::function<std::vector<uint8_t>()> message;
  std::vector<std::wstring> expected;
  uint16_t type = kDnsTypeA;  // of the question asked
};

// The counts go into the header alone: the body is one question and three records whatever they
// say. That lets a case announce 0 answers or 2 questions over the same bytes.
std::vector<uint8_t> AliasThenTwoA(uint16_t id, uint16_t flags, uint16_t questions,
                                   uint16_t answers) {
  AnswerBuilder b;
  b.Header(id, flags, questions, answers).Question("www.example.test", kDnsTypeA);
  // The alias record starts at 34 (12 of header, 22 of question). Its owner pointer, type, class,
  // TTL and length take 12 bytes, so its data, the target name, starts at 46.
  const uint16_t target = static_cast<uint16_t>(b.size() + 12);  // the alias target name
  // Offset 16 is 12 plus the four bytes of the "www" label, so the target reads cdn.example.test.
  b.Pointer(kQuestionNameOffset).Record(kCname, {3, 'c', 'd', 'n', 0xC0, 16});
  b.Pointer(target).Record(kDnsTypeA, {192, 0, 2, 10});
  b.Pointer(target).Record(kDnsTypeA, {192, 0, 2, 11});
  return b.bytes;
}

TEST(ParseResponse, AnswerTable) {
  const std::vector<ParseCase> cases = {
      {"alias record then two A records",
       [] { return AliasThenTwoA(kId, kResponse, 1, 3); },
       {L"192.0.2.10", L"192.0.2.11"}},
      {"AAAA record",
       [] {
         // Eight groups come back as eight groups: the text form does not shorten the run of zeros
         // to "::".
         AnswerBuilder b;
         b.Header(kId, kResponse, 1, 1).Question("v6.test", kDnsTypeAAAA);
         b.Pointer(kQuestionNameOffset).Record(kDnsTypeAAAA, V6({0x2001, 0xdb8, 0, 0, 0, 0, 0, 1}));
         return b.bytes;
       },
       {L"2001:db8:0:0:0:0:0:1"},
       kDnsTypeAAAA},
      {"A records for an AAAA question",
       [] { return AliasThenTwoA(kId, kResponse, 1, 3); },
       {},
       kDnsTypeAAAA},
      {"class CH",
       [] {
         AnswerBuilder b;
         b.Header(kId, kResponse, 1, 2).Question("a.test", kDnsTypeA);
         b.Pointer(kQuestionNameOffset)
             .U16(kDnsTypeA)
             .U16(3)
             .U16(0)
             .U16(60)
             .U16(4)
             .Raw({10, 6, 6, 6});
         b.Pointer(kQuestionNameOffset).Record(kDnsTypeA, {10, 0, 0, 7});
         return b.bytes;
       },
       {L"10.0.0.7"}},
      {"another identifier", [] { return AliasThenTwoA(kId + 1, kResponse, 1, 3); }, {}},
      {"response bit clear", [] { return AliasThenTwoA(kId, 0x0180, 1, 3); }, {}},
      {"name error", [] { return AliasThenTwoA(kId, kResponse | 3, 1, 3); }, {}},
      {"server failure with records", [] { return AliasThenTwoA(kId, kResponse | 2, 1, 3); }, {}},
      {"refused with records", [] { return AliasThenTwoA(kId, kResponse | 5, 1, 3); }, {}},
      {"answer count 0", [] { return AliasThenTwoA(kId, kResponse, 1, 0); }, {}},
      {"two questions", [] { return AliasThenTwoA(kId, kResponse, 2, 3); }, {}},
      {"record data running past the end keeps what came before",
       [] {
         // The second record announces 4 data bytes but the message ends after 2. The address read
         // before it is kept.
         AnswerBuilder b;
         b.Header(kId, kResponse, 1, 2).Question("a.test", kDnsTypeA);
         b.Pointer(kQuestionNameOffset).Record(kDnsTypeA, {10, 0, 0, 1});
         b.Pointer(kQuestionNameOffset).RecordWithLength(kDnsTypeA, 4, {10, 0});
         return b.bytes;
       },
       {L"10.0.0.1"}},
      {"record head cut short",
       [] {
         // The second record stops after its class, with no TTL or data length to read.
         AnswerBuilder b;
         b.Header(kId, kResponse, 1, 2).Question("a.test", kDnsTypeA);
         b.Pointer(kQuestionNameOffset).Record(kDnsTypeA, {10, 0, 0, 1});
         b.Pointer(kQuestionNameOffset).U16(kDnsTypeA).U16(1);
         return b.bytes;
       },
       {L"10.0.0.1"}},
      {"pointer to itself is not followed",
       [] {
         // Header and question take 24 bytes, so the pointer sits at offset 24 and points to 24. A
         // reader that followed it would loop; stepping over its two bytes reaches the record, so
         // the address is expected.
         AnswerBuilder b;
         b.Header(kId, kResponse, 1, 1).Question("a.test", kDnsTypeA);
         b.Pointer(static_cast<uint16_t>(b.size())).Record(kDnsTypeA, {10, 9, 8, 7});
         return b.bytes;
       },
       {L"10.9.8.7"}},
      {"question name running past the end",
       [] {
         // The label claims 20 bytes and 2 are there, so the walk fails in the question, before
         // any record.
         AnswerBuilder b;
         b.Header(kId, kResponse, 1, 1).Raw({20, 'a', 'b'});
         return b.bytes;
       },
       {}},
      {"owner name with a label running past the end",
       [] {
         // Here the question is sound and the owner name of the first record is what overruns: 30
         // bytes claimed, 1 present.
         AnswerBuilder b;
         b.Header(kId, kResponse, 1, 1).Question("a.test", kDnsTypeA).Raw({30, 'x'});
         return b.bytes;
       },
       {}},
      {"reserved label type ends the walk",
       [] {
         AnswerBuilder b;
         b.Header(kId, kResponse, 1, 2).Question("a.test", kDnsTypeA);
         b.Pointer(kQuestionNameOffset).Record(kDnsTypeA, {10, 0, 0, 1});
         b.Raw({0x80, 1, 'x', 0}).Record(kDnsTypeA, {10, 0, 0, 2});
         return b.bytes;
       },
       {L"10.0.0.1"}},
      {"wrong data lengths are stepped over",
       [] {
         // An A record with 16 bytes and an AAAA record with 4 yield no address, but their data
         // lengths still lead to the third record.
         AnswerBuilder b;
         b.Header(kId, kResponse, 1, 3).Question("a.test", kDnsTypeA);
         b.Pointer(kQuestionNameOffset).Record(kDnsTypeA, V6({1, 2, 3, 4, 5, 6, 7, 8}));
         b.Pointer(kQuestionNameOffset).Record(kDnsTypeAAAA, {1, 2, 3, 4});
         b.Pointer(kQuestionNameOffset).Record(kDnsTypeA, {10, 0, 0, 3});
         return b.bytes;
       },
       {L"10.0.0.3"}},
      {"only the answer section counts",
       [] {
         AnswerBuilder b;
         b.Header(kId, kResponse, 1, 1, 1, 1).Question("a.test", kDnsTypeA);
         b.Pointer(kQuestionNameOffset).Record(kDnsTypeA, {10, 0, 0, 1});
         b.Name("ns.test").Record(2, {2, 'n', 's', 0xC0, 14});
         b.Name("ns.test").Record(kDnsTypeA, {10, 0, 0, 9});
         return b.bytes;
       },
       {L"10.0.0.1"}},
      {"bit-string label in an owner name",
       [] {
         // 12 bits need two bytes, so the name is 5 bytes long: marker, bit count, 0xAB, 0xC0 and
         // the closing zero. Taking 0xC0 for a pointer would misplace the record.
         AnswerBuilder b;
         b.Header(kId, kResponse, 1, 1).Question("a.test", kDnsTypeA);
         b.Raw({0x41, 12, 0xAB, 0xC0, 0}).Record(kDnsTypeA, {10, 0, 0, 4});
         return b.bytes;
       },
       {L"10.0.0.4"}},
      {"header only", [] { return AnswerBuilder().Header(kId, kResponse, 1, 1).bytes; }, {}},
      {"shorter than a header",
       [] {
         // These bytes begin with the expected identifier, so the length has to be what rejects
         // them.
         return std::vector<uint8_t>{0x5A, 0x17, 0x81};
       },
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<uint8_t> msg = c.message();
    auto nodes = ParseResponse(msg.data(), msg.size(), kId, 443, c.type);
    EXPECT_EQ(Texts(nodes.get()), c.expected);
    // No addresses means a null list, not a list with an empty node.
    EXPECT_EQ(nodes == nullptr, c.expected.empty());
    // The port is not in the message; the caller's value must be on each node.
    for (const AddressInfoNode* n = nodes.get(); n; n = n->next.get()) EXPECT_EQ(n->port, 443);
  }
}

TEST(ParseResponse, ManyNodesAreFreedWithoutRecursion) {
  // The largest list one answer can give, and then a much longer hand-made one.
  AnswerBuilder b;
  // A record takes 16 bytes: 2 for the pointer, 10 of fixed fields and 4 of address. The division
  // rounds down, which matches the loop below stopping when another 16 bytes no longer fit.
  constexpr uint16_t kRecords = (kDnsMessageSize - 24) / 16;  // header and question take 24
  b.Header(kId, kResponse, 1, kRecords).Question("a.test", kDnsTypeA);
  while (b.size() + 16 <= kDnsMessageSize) {
    b.Pointer(kQuestionNameOffset).Record(kDnsTypeA, {10, 0, 0, static_cast<uint8_t>(b.size())});
  }
  auto nodes = ParseResponse(b.bytes.data(), b.size(), kId, 0, kDnsTypeA);
  EXPECT_EQ(Texts(nodes.get()).size(), (kDnsMessageSize - 24) / 16);

  // Each node owns the next through a unique_ptr, so plain member destruction would nest one call
  // per node and could exhaust the stack at 200000. Resetting the head must release the chain in a
  // loop.
  auto head = std::make_unique<AddressInfoNode>();
  AddressInfoNode* tail = head.get();
  for (int i = 0; i < 200000; ++i) {
    tail->next = std::make_unique<AddressInfoNode>();
    tail = tail->next.get();
  }
  head.reset();
}

// One name and the outcome of skipping it from offset 0. `end` is compared when `ok` is true, so
// the failing rows just hold 0.
struct SkipCase {
  const char* name;
  std::vector<uint8_t> bytes;
  bool ok;
  size_t end;  // offset after the name when ok
};

TEST(SkipName, NameForms) {
  // A bit count of 0 stands for 256 bits, or 32 bytes. The full name is 2 + 32 + 1 = 35 bytes
  // long; the short one has 31 data bytes and must fail.
  std::vector<uint8_t> full_bits = {0x41, 0};
  full_bits.insert(full_bits.end(), 32, 0xFF);
  full_bits.push_back(0);
  std::vector<uint8_t> short_bits = {0x41, 0};
  short_bits.insert(short_bits.end(), 31, 0xFF);

  const std::vector<SkipCase> cases = {
      {"labels", {3, 'w', 'w', 'w', 4, 't', 'e', 's', 't', 0, 0xAA}, true, 10},
      {"root", {0}, true, 1},
      {"pointer ends the name", {3, 'w', 'w', 'w', 0xC0, 0x00, 7}, true, 6},
      {"pointer with any offset", {0xFF, 0xFF}, true, 2},
      {"pointer missing its second byte", {3, 'w', 'w', 'w', 0xC0}, false, 0},
      {"label running past the end", {5, 'a', 'b'}, false, 0},
      {"labels without the closing zero", {1, 'a'}, false, 0},
      {"63-byte label",
       [] {
         // Braces make this one element with the value 63, the length byte; parentheses would make
         // 63 zero bytes. The name ends at 1 + 63 + 1 = 65.
         std::vector<uint8_t> v{63};
         v.insert(v.end(), 63, 'x');
         v.push_back(0);
         return v;
       }(),
       true, 65},
      {"bit-string label, 12 bits", {0x41, 12, 0xAB, 0xC0, 0}, true, 5},
      {"bit-string label, 0 means 256 bits", full_bits, true, full_bits.size()},
      {"bit-string label cut short", short_bits, false, 0},
      {"bit-string marker 0x81", {0x81, 8, 0x01, 0}, true, 4},
      {"reserved 0x40", {0x40, 0}, false, 0},
      {"reserved 0x80", {0x80, 0}, false, 0},
      {"reserved 0x7F", {0x7F, 0}, false, 0},
      {"empty input", {}, false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    size_t offset = 0;
    EXPECT_EQ(SkipName(c.bytes.data(), c.bytes.size(), &offset), c.ok);
    if (c.ok) {
      EXPECT_EQ(offset, c.end);
    }
  }
}

// The offset is both input and output. From 2 the name takes three bytes and ends at 5; from 6,
// the size of the buffer, there is nothing to read and the call fails.
TEST(SkipName, StartsAtTheGivenOffset) {
  const std::vector<uint8_t> bytes = {9, 9, 1, 'a', 0, 1};
  size_t offset = 2;
  ASSERT_TRUE(SkipName(bytes.data(), bytes.size(), &offset));
  EXPECT_EQ(offset, 5u);
  offset = 6;
  EXPECT_FALSE(SkipName(bytes.data(), bytes.size(), &offset));
}

// Header, name and type with class take 12 + 18 + 4 = 34 bytes. The flags 0x0100 ask for recursion
// and nothing else.
TEST(BuildQuery, WireFormat) {
  uint8_t buf[kDnsMessageSize];
  const size_t n = BuildQuery("www.example.test", kDnsTypeAAAA, 0xBEEF, buf, sizeof buf);
  const std::vector<uint8_t> expected = {
      0xBE, 0xEF, 0x01, 0x00, 0, 1,   0,   0,   0,   0,   0,   0,                              //
      3,    'w',  'w',  'w',  7, 'e', 'x', 'a', 'm', 'p', 'l', 'e', 4, 't', 'e', 's', 't', 0,  //
      0,    28,   0,    1};
  EXPECT_EQ(std::vector<uint8_t>(buf, buf + n), expected);

  // A trailing dot names the same host.
  uint8_t dotted[kDnsMessageSize];
  ASSERT_EQ(BuildQuery("www.example.test.", kDnsTypeAAAA, 0xBEEF, dotted, sizeof dotted), n);
  EXPECT_EQ(std::vector<uint8_t>(dotted, dotted + n), expected);
}

// A refusal is a return value of 0. The 63-byte label goes first to show that the limit itself is
// accepted. Four such labels take 4 * 64 + 1 = 257 bytes on the wire, over the 255 allowed.
TEST(BuildQuery, RefusesNamesItCannotEncode) {
  uint8_t buf[kDnsMessageSize];
  const std::string label63(63, 'a');
  const std::string label64(64, 'a');
  EXPECT_GT(BuildQuery(label63 + ".test", kDnsTypeA, 1, buf, sizeof buf), 0u);

  struct Case {
    const char* name;
    std::string host;
  };
  const std::vector<Case> cases = {
      {"empty", ""},
      {"just a dot", "."},
      {"empty label", "a..test"},
      {"leading dot", ".a.test"},
      {"64-byte label", label64 + ".test"},
      {"over 255 bytes on the wire", label63 + "." + label63 + "." + label63 + "." + label63},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(BuildQuery(c.host, kDnsTypeA, 1, buf, sizeof buf), 0u);
  }
  // This query needs 12 + 8 + 4 = 24 bytes, so a 20-byte buffer must give 0 and not a cut-off
  // query.
  EXPECT_EQ(BuildQuery("a.test", kDnsTypeA, 1, buf, 20), 0u);  // does not fit
}

TEST(BuildQuery, LongestNameFits) {
  // Four labels of 63, 63, 63 and 61 bytes: 253 characters, 255 bytes on the wire.
  std::string host = std::string(63, 'a') + "." + std::string(63, 'b') + "." +
                     std::string(63, 'c') + "." + std::string(61, 'd');
  ASSERT_EQ(host.size(), 253u);
  uint8_t buf[kDnsMessageSize];
  EXPECT_EQ(BuildQuery(host, kDnsTypeA, 1, buf, sizeof buf), 12u + 255u + 4u);
  // One more letter makes a 62-byte label, which is allowed, but the whole name reaches 256 bytes.
  // This isolates the limit on the name from the limit on a label.
  EXPECT_EQ(BuildQuery(host + "d", kDnsTypeA, 1, buf, sizeof buf), 0u);
  EXPECT_EQ(BuildQuery(host + "." + std::string(400, 'e'), kDnsTypeA, 1, buf, sizeof buf), 0u);
}

// IPv6 text is plain: lower case, no leading zeros in a group (0x0ABC gives "abc") and no "::".
// Expected values elsewhere in the tests rely on this form.
TEST(AddressText, Formats) {
  IpAddress v4;
  v4.bytes = {127, 0, 0, 1};
  EXPECT_EQ(FormatIPv4Address(v4), L"127.0.0.1");
  IpAddress v6;
  v6.family = IpFamily::kIPv6;
  v6.bytes = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  EXPECT_EQ(FormatIPv6Address(v6), L"0:0:0:0:0:0:0:1");
  v6.bytes = {0xFF, 0xFF, 0x0A, 0xBC, 0, 0x0D, 0x10, 0, 0, 0, 0, 0, 0, 0, 0xAB, 0xCD};
  EXPECT_EQ(FormatIPv6Address(v6), L"ffff:abc:d:1000:0:0:0:abcd");
  EXPECT_STREQ(DnsFamilyName(0), "NONE");
  EXPECT_STREQ(DnsFamilyName(1), "IPv4");
  EXPECT_STREQ(DnsFamilyName(2), "IPv6");
}

}  // namespace
}  // namespace corvane::vantor
