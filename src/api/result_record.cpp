/*
 * Gives results their start and end state and manages the C memory of composed requests. A result
 * goes through NewResultRecord, the producing call and FinishResultRecord, in that order.
 */
#include "api/result_record.h"

#include <cstdlib>
#include <cstring>

#include "api/status_names.h"

namespace corvane::vantor {

std::unique_ptr<vtResultStruct> NewResultRecord() {
  auto result = std::make_unique<vtResultStruct>();
  result->bucket_id = UINT64_MAX;
  result->curl_error_code = -1;
  result->detail_code = -1;
  return result;
}

void FinishResultRecord(vtResultStruct* result, int32_t status) noexcept {
  // The -1 from NewResultRecord means that the producing call stored no detail; any other value is
  // kept.
  if (result->detail_code == -1) result->detail_code = status;
  result->return_code = status;
  const std::string_view name = PublicStatusName(status);
  // Every name fits the member; the bound only guards the copy.
  const size_t length = name.size() < sizeof(result->return_code_name)
                            ? name.size()
                            : sizeof(result->return_code_name) - 1;
  // A code without a name skips the copy, as the empty view's pointer may be null, and leaves an
  // empty text.
  if (length > 0) std::memcpy(result->return_code_name, name.data(), length);
  result->return_code_name[length] = '\0';
}

vtHTTPRequestInfo* NewRequestInfo() noexcept {
  return static_cast<vtHTTPRequestInfo*>(std::calloc(1, sizeof(vtHTTPRequestInfo)));
}

void FreeRequestInfo(vtHTTPRequestInfo* info) noexcept {
  if (info == nullptr) return;
  std::free(info->domain);
  std::free(info->path);
  std::free(info->body);
  std::free(info->user_agent);
  if (info->extra_headers != nullptr) {
    // The texts go first, since their pointers live in the array freed next.
    for (uint32_t i = 0; i < info->extra_header_count; ++i) std::free(info->extra_headers[i]);
    std::free(info->extra_headers);
  }
  std::free(info->extra_header_lens);
  std::free(info);
}

}  // namespace corvane::vantor
