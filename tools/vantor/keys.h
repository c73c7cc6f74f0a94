// Builds the key structure of a question from the command line.
#pragma once

#include <cstdint>
#include <string>

#include "options.h"
#include "vantorlib.h"

namespace vantor_tool {

// Holds whichever key structure the options describe, and the digest bytes it
// points to.
class KeyBuilder {
 public:
  // False (with a message on stderr) when a digest is not 40 hex digits.
  bool Build(const Options& options);
  const void* keys() const { return keys_; }

 private:
  uint8_t digests_[4][VTDL_DIGEST_SIZE] = {};
  bool has_digest_[4] = {};
  std::string engine_name_;
  vtFileKeysV1 file_v1_{};
  vtFileKeysV2 file_v2_{};
  vtFileKeysV3 file_v3_{};
  vtBehaviorKeysV1 behavior_{};
  const void* keys_ = nullptr;
};

}  // namespace vantor_tool
