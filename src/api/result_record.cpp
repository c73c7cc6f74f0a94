#include "api/result_record.h"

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
constinit thread_local vtResultStruct* t_spare = nullptr;
constinit thread_local bool t_owner_made = false;

struct SpareOwner {
  ~SpareOwner() {
    if (t_spare != kClosed) delete t_spare;
    t_spare = kClosed;
  }
};

[[gnu::noinline]] void MakeOwner() noexcept {
  thread_local SpareOwner owner;
  (void)owner;
  t_owner_made = true;
}

}  // namespace

void ResultRecordRelease::operator()(vtResultStruct* result) const noexcept {
  if (result == nullptr || t_spare != nullptr) {
    delete result;
    return;
  }
  if (!t_owner_made) MakeOwner();
  t_spare = result;
}

bool IsReleasedResultRecord(const vtResultStruct* result) noexcept {
  return result != nullptr && result == t_spare;
}

ResultRecordPtr NewResultRecord() {
  ResultRecordPtr result;
  if (vtResultStruct* spare = t_spare; spare != nullptr && spare != kClosed) {
    t_spare = nullptr;
    *spare = vtResultStruct{};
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
