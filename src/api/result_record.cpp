#include "api/result_record.h"

#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "api/status_names.h"

namespace corvane::vantor {

namespace {

// The record kept by this thread, read without the guard of a thread_local
// with a destructor; the owner below frees it when the thread ends. After
// that the slot holds kClosed, so records released later in the thread's end
// (from other thread_local destructors) are freed at once.
vtResultStruct kClosedMark{};
vtResultStruct* const kClosed = &kClosedMark;
struct Spare {
  vtResultStruct* record = nullptr;
  bool owner_made = false;
};
constinit thread_local Spare t_spare;  // one thread-local access for both

struct SpareOwner {
  ~SpareOwner() {
    if (t_spare.record != kClosed) delete t_spare.record;
    t_spare.record = kClosed;
  }
};

[[gnu::noinline]] void MakeOwner() noexcept {
  thread_local SpareOwner owner;
  (void)owner;
  t_spare.owner_made = true;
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
  Spare& spare = t_spare;
  if (result == nullptr || spare.record != nullptr) {
    delete result;
    return;
  }
  if (!spare.owner_made) MakeOwner();
  spare.record = result;
}

bool IsReleasedResultRecord(const vtResultStruct* result) noexcept {
  return result != nullptr && result == t_spare.record;
}

ResultRecordPtr NewResultRecord() {
  ResultRecordPtr result;
  Spare& kept = t_spare;
  if (vtResultStruct* spare = kept.record; spare != nullptr && spare != kClosed) {
    kept.record = nullptr;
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
