// A key processor that lives in the caller's frame: chosen as
// KeysProcessor::GetKeyProcessor chooses (with the same log lines and
// statuses), built in place, and logging through the caller's named log
// without taking a share of it. The named log must outlive the holder.
#pragma once

#include <cstdint>
#include <memory>
#include <variant>

#include "pipeline/key_processor.h"
#include "pipeline/key_processor_behavior.h"
#include "pipeline/key_processor_file.h"

namespace corvane::vantor {

class KeysProcessorOnStack {
 public:
  KeysProcessorOnStack() = default;
  KeysProcessorOnStack(const KeysProcessorOnStack&) = delete;
  KeysProcessorOnStack& operator=(const KeysProcessorOnStack&) = delete;

  // VTDL_OK with a processor in place; VTDL_FAIL for another engine type and
  // VTDL_INVALID_PARAM for null keys (no processor then).
  int32_t Select(int32_t engine_type, const std::shared_ptr<CCNamedLog>& logger, const void* keys);

  // The processor in place, or null.
  KeysProcessor* get() noexcept { return current_; }
  KeysProcessor* operator->() noexcept { return current_; }

 private:
  std::variant<std::monostate, FileKeysProcessorV1, FileKeysProcessorV2, FileKeysProcessorV3,
               FileVXCLDKeysProcessorV1, BehaviorKeysProcessorV1>
      storage_;
  KeysProcessor* current_ = nullptr;
};

}  // namespace corvane::vantor
