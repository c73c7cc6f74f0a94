// Processor of the behaviour key structure: versions 0x2001 to 0x2004.
#pragma once

#include "pipeline/key_processor.h"

namespace corvane::vantor {

// "vnr/v1/behavior/..." with three parts.
class BehaviorKeysProcessorV1 : public KeysProcessor {
 public:
  BehaviorKeysProcessorV1(const CCNamedLog* logger, const void* keys);
  void ComposeUri(std::string* uri) override;
  std::string_view GetEngineName() override;
  KRDStatus ExamineQueryArgumentsValidity() override;
};

}  // namespace corvane::vantor
