#include "service/result_record.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <type_traits>
#include <typeinfo>

#include "logging/log.h"
#include "pipeline/key_processor_on_stack.h"
#include "service/query_outcome.h"

namespace corvane::vantor {

void SetTransportFields(vtResultStruct* result, const BucketResult& answer) {
  result->curl_error_code = answer.curl_code;
  result->http_return_code = answer.status_code;
  // Up to the first NUL (all a reader of the member sees), so that the rest
  // of the member stays zero.
  const size_t n = std::min(std::min(answer.error_text.find('\0'), answer.error_text.size()),
                            sizeof(result->error_string) - 1);
  std::memcpy(result->error_string, answer.error_text.data(), n);
  result->error_string[n] = '\0';
}

int32_t BuildQueryInfo(int32_t engine_type, const CCNamedLog& log, const void* keys,
                       const uint8_t* input, uint32_t input_size, QUERY_INFO* query) {
  return MapKeysStatus(WithKeysProcessor(engine_type, &log, keys, [&](auto& processor) {
    using Processor = std::remove_reference_t<decltype(processor)>;
    const KRDStatus rc = processor.Processor::ExamineQueryArgumentsValidity();
    if (rc != KRD_OK) return rc;
    try {
      processor.Processor::ComposeUri(&query->uri);
      // Viewed only: copied if the question is sent.
      query->engine_name_input = processor.Processor::GetEngineName();
      query->input = {input, input_size};  // copied only if the question is sent
      query->body_size = static_cast<int32_t>(input_size);
    } catch (const std::exception& e) {
      VT_LOG(log, VT_ERROR, "Caught {0}, Type {1}", e.what(), typeid(e).name());
      return KRD_FAIL;
    }
    return KRD_OK;
  }));
}

}  // namespace corvane::vantor
