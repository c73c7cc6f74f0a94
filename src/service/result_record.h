// Filling the exported result record from the pipeline's answer.
#pragma once

#include <cstdint>
#include <memory>

#include "common/query_types.h"
#include "vantorlib.h"

namespace corvane::vantor {

class CCNamedLog;

// Copies curl_code, status_code and error_text into the record (the text cut
// to fit its field).
void SetTransportFields(vtResultStruct* result, const BucketResult& answer);

// Runs the key processor for `keys` and fills the question, which refers to
// `input` without copying it. The key processor's status reaches the host as
// MapKeysStatus makes it.
int32_t BuildQueryInfo(int32_t engine_type, const CCNamedLog& log, const void* keys,
                       const uint8_t* input, uint32_t input_size, QUERY_INFO* query);

}  // namespace corvane::vantor
