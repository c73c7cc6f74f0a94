#include "api/result_record.h"

#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "api/status_names.h"
#include "platform/thread_kept.h"
#include "platform/thread_word.h"

namespace corvane::vantor {

namespace {

// The record kept by this thread for its next result: 0 until the thread
// first releases one; kEmpty once the owner that frees a kept record at the
// thread's end is made and none is kept; kClosed after that end, so records
// released later in it (from other thread_local destructors) are freed at
// once; else the kept record.
struct SpareTag;
using SpareWord = ThreadWord<SpareTag>;
constexpr uintptr_t kEmpty = 1;
constexpr uintptr_t kClosed = 2;

void CloseSpare() noexcept {
  const uintptr_t word = SpareWord::Get();
  SpareWord::Set(kClosed);
  if (word > kClosed) delete reinterpret_cast<vtResultStruct*>(word);
}

// False when the system has no thread slot left for the word (Windows).
[[gnu::noinline]] bool MakeOwner() noexcept {
  RunAtThreadEnd<&CloseSpare>();
  SpareWord::Set(kEmpty);
  return SpareWord::Get() == kEmpty;
}

// Makes a kept record as new: all zero. The error text is cleared only as
// far as its terminator, since the library writes nothing past it (see
// SetTransportFields); zeroing all 336
// bytes at once compiles to a string instruction that costs more than the
// rest of a cache hit's record work.
void ClearRecord(vtResultStruct* record) noexcept {
  static_assert(offsetof(vtResultStruct, error_string) + sizeof(record->error_string) ==
                    sizeof(vtResultStruct),
                "the error text ends the record");
  std::memset(record, 0, offsetof(vtResultStruct, error_string));
  if (record->error_string[0] != '\0') {
    std::memset(record->error_string, 0,
                strnlen(record->error_string, sizeof(record->error_string)));
  }
}

}  // namespace

void ResultRecordRelease::operator()(vtResultStruct* result) const noexcept {
  const uintptr_t word = SpareWord::Get();
  if (result == nullptr || word > kEmpty || (word == 0 && !MakeOwner())) {
    delete result;
    return;
  }
  SpareWord::Set(reinterpret_cast<uintptr_t>(result));
}

bool IsReleasedResultRecord(const vtResultStruct* result) noexcept {
  return result != nullptr && reinterpret_cast<uintptr_t>(result) == SpareWord::Get();
}

ResultRecordPtr NewResultRecord() {
  ResultRecordPtr result;
  if (const uintptr_t word = SpareWord::Get(); word > kClosed) {
    SpareWord::Set(kEmpty);
    vtResultStruct* spare = reinterpret_cast<vtResultStruct*>(word);
    ClearRecord(spare);
    result.reset(spare);
  } else {
    result.reset(new vtResultStruct{});
  }
  result->bucket_id = UINT64_MAX;
  result->curl_error_code = -1;
  result->detail_code = -1;
  return result;
}

void FinishResultRecord(vtResultStruct* result, int32_t status) noexcept {
  if (result->detail_code == -1) result->detail_code = status;
  result->return_code = status;
  const std::string_view name = PublicStatusName(status);
  // Every name fits the member; the bound only guards the copy.
  const size_t length = name.size() < sizeof(result->return_code_name)
                            ? name.size()
                            : sizeof(result->return_code_name) - 1;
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
    for (uint32_t i = 0; i < info->extra_header_count; ++i) std::free(info->extra_headers[i]);
    std::free(info->extra_headers);
  }
  std::free(info->extra_header_lens);
  std::free(info);
}

}  // namespace corvane::vantor
