// Where a key processor comes from: chosen by the engine type and the keys'
// version word, built in the caller's frame, logging through the caller's
// named log without taking a share of it, and handed to the caller's code as
// its own class. The named log must outlive the processor.
#pragma once

#include <cstdint>
#include <type_traits>

#include "common/krd_status.h"
#include "pipeline/key_processor.h"
#include "pipeline/key_processor_behavior.h"
#include "pipeline/key_processor_file.h"
#include "vantorlib.h"

namespace corvane::vantor {

// The processor classes the choice is made from.
enum class ProcessorKind { kFileV1, kFileV2, kFileV3, kFileVxcld, kBehavior };

// The choice for `engine_type` (VTDL_FILE, VTDL_BEHAVIOR) and the version
// word of `keys`: an unknown version gets its family's fallback (with a
// DEBUG line), which ExamineQueryArgumentsValidity then judges. KRD_OK, or
// KRD_NOT_SUPPORT_ERROR (another engine type) / KRD_INVALID_PARAMS (null
// keys).
KRDStatus ChooseKeysProcessor(int32_t engine_type, const CCNamedLog* logger, const void* keys,
                              ProcessorKind* kind);

// Calls `make` with a null pointer of the processor class `kind` names.
template <typename Make>
void WithProcessorType(ProcessorKind kind, Make&& make) {
  switch (kind) {
    case ProcessorKind::kFileV1:
      make(static_cast<FileKeysProcessorV1*>(nullptr));
      break;
    case ProcessorKind::kFileV2:
      make(static_cast<FileKeysProcessorV2*>(nullptr));
      break;
    case ProcessorKind::kFileV3:
      make(static_cast<FileKeysProcessorV3*>(nullptr));
      break;
    case ProcessorKind::kFileVxcld:
      make(static_cast<FileVXCLDKeysProcessorV1*>(nullptr));
      break;
    case ProcessorKind::kBehavior:
      make(static_cast<BehaviorKeysProcessorV1*>(nullptr));
      break;
  }
}

// Builds the processor ChooseKeysProcessor chooses in the caller's frame,
// logging through `logger` (null: no lines), and returns `use(processor)`.
// `use` gets the processor as its own class, so it can call it without
// virtual dispatch (processor.P::ComposeUri); `use` returns a KRDStatus. A
// failed choice is returned without calling `use`.
template <typename Use>
KRDStatus WithKeysProcessor(int32_t engine_type, const CCNamedLog* logger, const void* keys,
                            Use&& use) {
  ProcessorKind kind;
  KRDStatus status = ChooseKeysProcessor(engine_type, logger, keys, &kind);
  if (status != KRD_OK) return status;
  WithProcessorType(kind, [&](auto* type) {
    using Processor = std::remove_pointer_t<decltype(type)>;
    Processor processor(logger, keys);
    status = use(processor);
  });
  return status;
}

}  // namespace corvane::vantor
