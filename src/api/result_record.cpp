#include "api/result_record.h"

#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "api/status_names.h"
#include "common/query_types.h"
#include "platform/thread_kept.h"

namespace corvane::vantor {

namespace {

// The records this thread deleted last (at most kKept, the newest last),
// kept with ThreadKept: made when the thread first releases a record, freed
// at its end; records released later in it (from other thread_local
// destructors), or where there is no list, are freed at once. A kept record
// carries kDeletedMark as its return code, which no result has, so that a
// second delete of it is refused on any thread while it is kept.
constexpr size_t kKept = 8;
constexpr int32_t kDeletedMark = 0x7E1EA5ED;
struct Spare {
  vtResultStruct* records[kKept] = {};
  uint32_t count = 0;
  ~Spare() {
    for (uint32_t i = 0; i < count; ++i) delete records[i];
  }
};
using KeptSpare = ThreadKept<Spare>;

Spare* KeptList() noexcept { return KeptSpare::Find(); }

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
  if (result == nullptr) return;
  Spare* spare = KeptSpare::Get();
  if (spare == nullptr) {
    delete result;
    return;
  }
  if (spare->count == kKept) {
    // The oldest goes; a second delete of it is no longer recognised.
    delete spare->records[0];
    std::memmove(spare->records, spare->records + 1, (kKept - 1) * sizeof spare->records[0]);
    --spare->count;
  }
  result->return_code = kDeletedMark;
  spare->records[spare->count++] = result;
}

bool IsReleasedResultRecord(const vtResultStruct* result) noexcept {
  const Spare* spare = result != nullptr ? KeptList() : nullptr;
  if (spare == nullptr) return false;
  for (uint32_t i = 0; i < spare->count; ++i) {
    if (spare->records[i] == result) return true;
  }
  return false;
}

bool IsKeptResultRecord(const vtResultStruct* result) noexcept {
  return result != nullptr && result->return_code == kDeletedMark;
}

ResultRecordPtr NewResultRecord() {
  ResultRecordPtr result;
  Spare* kept = KeptList();
  if (kept != nullptr && kept->count != 0) {
    vtResultStruct* spare = kept->records[--kept->count];
    ClearRecord(spare);
    result.reset(spare);
  } else {
    result.reset(new vtResultStruct{});
  }
  result->bucket_id = kNoBucket;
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
