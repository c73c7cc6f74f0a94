// Processors of the file key structures: versions 0x1001 to 0x1006 and the
// VX CLD family 0x3001 to 0x3004.
#pragma once

#include "pipeline/key_processor.h"

namespace corvane::vantor {

// Version 0x1001: "vnr/v1/file/..." with five parts.
class FileKeysProcessorV1 : public KeysProcessor {
 public:
  FileKeysProcessorV1(const CCNamedLog* logger, const void* keys);
  void ComposeUri(std::string* uri) override;
  std::string_view GetEngineName() override;
  KRDStatus ExamineQueryArgumentsValidity() override;
};

// Version 0x1002: "vnr/file/v2/..." with seven parts.
class FileKeysProcessorV2 : public FileKeysProcessorV1 {
 public:
  using FileKeysProcessorV1::FileKeysProcessorV1;
  void ComposeUri(std::string* uri) override;
};

// Version 0x1003, and 0x1004 to 0x1006 read with its layout:
// "vnr/file/v3/..." with seven parts.
class FileKeysProcessorV3 : public FileKeysProcessorV2 {
 public:
  using FileKeysProcessorV2::FileKeysProcessorV2;
  void ComposeUri(std::string* uri) override;
};

// Versions 0x3001 to 0x3004: "vnr/file/x1/..." with seven parts.
class FileVXCLDKeysProcessorV1 : public KeysProcessor {
 public:
  FileVXCLDKeysProcessorV1(const CCNamedLog* logger, const void* keys);
  void ComposeUri(std::string* uri) override;
  std::string_view GetEngineName() override;
  KRDStatus ExamineQueryArgumentsValidity() override;
};

}  // namespace corvane::vantor
