/*
 * Reads the caller's behaviour key structure in place, through the pointer the base class keeps,
 * to build the query path and check the keys.
 */
#include "pipeline/key_processor_behavior.h"

#include "pipeline/key_uri_writer.h"
#include "vantorlib.h"

namespace corvane::vantor {

namespace {
const vtBehaviorKeysV1& Keys(const void* keys) {
  return *static_cast<const vtBehaviorKeysV1*>(keys);
}
}  // namespace

BehaviorKeysProcessorV1::BehaviorKeysProcessorV1(const CCNamedLog* logger, const void* keys)
    : KeysProcessor(logger, keys) {}

void BehaviorKeysProcessorV1::ComposeUri(std::string* uri) {
  const vtBehaviorKeysV1& k = Keys(keys_);
  // `number2` goes before `number1`: 0x1f and 10 give "vnr/v1/behavior/0000001f/10/" and then the
  // digest. The temporary writer ends with this statement, which completes the string.
  UriWriter(uri).Text("vnr/v1/behavior").Hex8(k.number2).Decimal(k.number1).Digest(k.digest1);
}

std::string_view BehaviorKeysProcessorV1::GetEngineName() {
  return ViewEngineName(Keys(keys_).engine_name);
}

KRDStatus BehaviorKeysProcessorV1::ExamineQueryArgumentsValidity() {
  // Only the field's address is passed; CheckKeys reads it after accepting the version.
  return CheckKeys(VTDL_BEHAVIOR_KEYS_VERSION_MIN, VTDL_BEHAVIOR_KEYS_VERSION_MAX,
                   &Keys(keys_).engine_name);
}

}  // namespace corvane::vantor
