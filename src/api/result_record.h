// The records the exported functions hand to the host: results and composed
// requests.
//
// A vtResultStruct is allocated here and freed only by vtDeleteResult. A
// vtHTTPRequestInfo and every text and array it points to are separate
// malloc allocations; FreeRequestInfo releases whatever is not null, so a
// record filled half-way is released safely.
#pragma once

#include <cstdint>
#include <memory>

#include "vantorlib.h"

namespace corvane::vantor {

// Gives a result record up: the calling thread keeps the last few it gave up
// to hand out again (a question answered from the cache then allocates
// nothing), the oldest of them is freed. They are freed when the thread ends.
struct ResultRecordRelease {
  void operator()(vtResultStruct* result) const noexcept;
};
using ResultRecordPtr = std::unique_ptr<vtResultStruct, ResultRecordRelease>;

// A result with the initial values: no handle, no bucket (all ones), no body,
// transport code -1, detail code -1, empty texts.
ResultRecordPtr NewResultRecord();

// True when `result` is one of the records this thread keeps after they were
// given up: deleting it again is a mistake of the caller's that can be
// refused. Compares pointers only.
bool IsReleasedResultRecord(const vtResultStruct* result) noexcept;

// True when the record at `result` (which must be memory the library still
// holds: a live result, or one some thread keeps) was given up and is kept
// by some thread, this one or another.
bool IsKeptResultRecord(const vtResultStruct* result) noexcept;

// Completes a result with the final status of the producing call: the detail
// code falls back to the status, return_code and its name are set.
void FinishResultRecord(vtResultStruct* result, int32_t status) noexcept;

// A zero-filled request-info record, or null when out of memory.
vtHTTPRequestInfo* NewRequestInfo() noexcept;
void FreeRequestInfo(vtHTTPRequestInfo* info) noexcept;

}  // namespace corvane::vantor
