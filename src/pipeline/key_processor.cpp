/*
 * Maps an engine type and the version word at the start of a key structure to a processor kind,
 * and holds the checks and text helpers that the concrete processors share. Choosing is lenient:
 * an unknown version falls back to a known layout with a DEBUG line. CheckKeys is strict, so a
 * structure given a kind here can still be refused by its processor's range check.
 */
#include "pipeline/key_processor.h"

#include <cstring>

#include "config/wire_text.h"
#include "pipeline/key_processor_behavior.h"
#include "pipeline/key_processor_file.h"
#include "pipeline/key_processor_on_stack.h"
#include "pipeline/key_uri_writer.h"
#include "vantorlib.h"

namespace corvane::vantor {

KRDStatus ChooseKeysProcessor(int32_t engine_type, const CCNamedLog* logger, const void* keys,
                              ProcessorKind* kind) {
  // The engine type is tested first, so an unsupported one gives KRD_NOT_SUPPORT_ERROR even when
  // `keys` is null. On either error `*kind` is left unwritten.
  if (engine_type != VTDL_FILE && engine_type != VTDL_BEHAVIOR) return KRD_NOT_SUPPORT_ERROR;
  if (keys == nullptr) return KRD_INVALID_PARAMS;

  // Copied bytewise, so `keys` needs no particular alignment, but at least four bytes must be
  // readable there.
  uint32_t version;
  std::memcpy(&version, keys, sizeof(version));

  if (engine_type == VTDL_BEHAVIOR) {
    if (version != VTDL_BEHAVIOR_KEYS_VERSION_1) {
      VT_LOG(logger, VT_DEBUG,
             "Unknown behavior key struct version {0}, see behavior key struct as version {1}",
             version, static_cast<uint32_t>(VTDL_BEHAVIOR_KEYS_VERSION_1));
    }
    *kind = ProcessorKind::kBehavior;
    return KRD_OK;
  }

  switch (version) {
    case VTDL_FILE_KEYS_VERSION_1:
      *kind = ProcessorKind::kFileV1;
      return KRD_OK;
    case VTDL_FILE_KEYS_VERSION_2:
      *kind = ProcessorKind::kFileV2;
      return KRD_OK;
    case VTDL_FILE_KEYS_VERSION_3:
      *kind = ProcessorKind::kFileV3;
      return KRD_OK;
    case VTDL_FILE_VXCLD_KEYS_VERSION_1:
      *kind = ProcessorKind::kFileVxcld;
      return KRD_OK;
    default:
      break;
  }
  // Bits 12 to 15 select the family: 0x3005 >> 12 is 3, so it is read as a vx cld structure.
  // Higher bits are masked off and do not matter.
  if (((version >> 12) & 0xFu) == 3) {
    VT_LOG(logger, VT_DEBUG,
           "Unknown file vx fb key struct version {0}, see file vx cld key struct as version {1}",
           version, static_cast<uint32_t>(VTDL_FILE_VXCLD_KEYS_VERSION_1));
    *kind = ProcessorKind::kFileVxcld;
    return KRD_OK;
  }
  VT_LOG(logger, VT_DEBUG,
         "Unknown file key struct version {0}, see file key struct as version {1}", version,
         static_cast<uint32_t>(VTDL_FILE_KEYS_VERSION_3));
  *kind = ProcessorKind::kFileV3;
  return KRD_OK;
}

KeysProcessor::KeysProcessor(const CCNamedLog* logger, const void* keys)
    : logger_(logger), keys_(keys) {}

KeysProcessor::~KeysProcessor() = default;

uint32_t KeysProcessor::Version() const noexcept {
  uint32_t version;
  std::memcpy(&version, keys_, sizeof(version));
  return version;
}

void KeysProcessor::UriWriter::Grow(size_t needed) {
  // Doubling leaves room for later parts: needing 70 characters makes 140. The resize keeps what
  // is written but may move it, so `data_` must be fetched again.
  out_->resize(2 * needed);
  data_ = out_->data();
  room_ = out_->size();
}

std::string KeysProcessor::DigestToHex(const uint8_t* digest) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex;
  if (digest == nullptr) return hex;
  hex.resize(2 * VTDL_DIGEST_SIZE);
  for (size_t i = 0; i < VTDL_DIGEST_SIZE; ++i) {
    // High half first: byte 0xAB becomes "ab".
    hex[2 * i] = kDigits[digest[i] >> 4];
    hex[2 * i + 1] = kDigits[digest[i] & 0xF];
  }
  return hex;
}

KRDStatus KeysProcessor::CheckKeys(uint32_t min_version, uint32_t max_version,
                                   const char* const* engine_name_field) const {
  const uint32_t version = Version();
  if (version < min_version || version > max_version) {
    VT_LOG(logger_, VT_ERROR, "Invalid key structure version: {0}", version);
    return KRD_INVALID_PARAMS;
  }
  // Read only after the range check, since a structure of another version may end before this
  // field.
  const char* const engine_name = *engine_name_field;
  if (engine_name == nullptr) {
    VT_LOG(logger_, VT_ERROR, "Invalid key structure: engine_name is null");
    return KRD_INVALID_PARAMS;
  }
  if (HasLineBreak(engine_name)) {
    VT_LOG(logger_, VT_ERROR, "Invalid key structure: engine_name holds a CR or LF character");
    return KRD_INVALID_PARAMS;
  }
  return KRD_OK;
}

std::string_view KeysProcessor::ViewEngineName(const char* engine_name) {
  // A string_view must not be built from a null pointer, so null becomes an empty view.
  return engine_name ? std::string_view(engine_name) : std::string_view();
}

}  // namespace corvane::vantor
