// Hand-built DNS messages for the answer-walk tests.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string_view>
#include <vector>

namespace corvane::vantor::dns_test {

class AnswerBuilder {
 public:
  AnswerBuilder& Header(uint16_t id, uint16_t flags, uint16_t questions, uint16_t answers,
                        uint16_t authority = 0, uint16_t additional = 0) {
    for (uint16_t v : {id, flags, questions, answers, authority, additional}) U16(v);
    return *this;
  }
  // Labels of a dotted name and the closing zero byte.
  AnswerBuilder& Name(std::string_view dotted) {
    while (!dotted.empty()) {
      const auto dot = dotted.find('.');
      const auto label = dotted.substr(0, dot);
      bytes.push_back(static_cast<uint8_t>(label.size()));
      bytes.insert(bytes.end(), label.begin(), label.end());
      dotted = dot == std::string_view::npos ? std::string_view() : dotted.substr(dot + 1);
    }
    bytes.push_back(0);
    return *this;
  }
  AnswerBuilder& Pointer(uint16_t offset) { return U16(static_cast<uint16_t>(0xC000 | offset)); }
  AnswerBuilder& Question(std::string_view name, uint16_t type) {
    Name(name);
    U16(type);
    return U16(1);
  }
  // Type, class IN, TTL, data length and data; the owner name comes first.
  AnswerBuilder& Record(uint16_t type, std::vector<uint8_t> data) {
    return RecordWithLength(type, static_cast<uint16_t>(data.size()), data);
  }
  AnswerBuilder& RecordWithLength(uint16_t type, uint16_t length,
                                  const std::vector<uint8_t>& data) {
    U16(type);
    U16(1);
    U16(0);
    U16(60);
    U16(length);
    return Raw(data);
  }
  AnswerBuilder& U16(uint16_t v) {
    bytes.push_back(static_cast<uint8_t>(v >> 8));
    bytes.push_back(static_cast<uint8_t>(v));
    return *this;
  }
  AnswerBuilder& Raw(const std::vector<uint8_t>& data) {
    bytes.insert(bytes.end(), data.begin(), data.end());
    return *this;
  }
  size_t size() const { return bytes.size(); }

  std::vector<uint8_t> bytes;
};

// Offset of the question name in every message: right after the header.
inline constexpr uint16_t kQuestionNameOffset = 12;

}  // namespace corvane::vantor::dns_test
