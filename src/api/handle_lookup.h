// Finding the service object behind a handle or a query record, with the
// argument checks and log lines the exported functions share. A lookup
// writes nothing other threads write (see CGlobalObjectAccessor::VTDRef).
#pragma once

#include <cstdint>

#include "registry/global_object_accessor.h"
#include "vantorlib.h"

namespace corvane::vantor {

using VTDRef = CGlobalObjectAccessor::VTDRef;

// The service object for the low 32 bits of `handle`, or none after the
// ERROR "Invalid handle id {0}" logged as `function`, with `*status`
// VTDL_INVALID_PARAM; or, in a forked child, for a handle of the parent's,
// VTDL_SERVICE_STOPPED after the ERROR "Handle id {0} belongs to the parent
// process". `handle` is not 0.
VTDRef LookUpHandle(uint64_t handle, const char* function, int32_t* status);

// Checks a query record (present, handle id not 0, struct version, handle
// known), logging as `function`. `*status` is VTDL_OK with the object found,
// else as LookUpHandle says (VTDL_INVALID_PARAM for a record that fails
// its checks).
VTDRef CheckQueryRecord(const vtQueryStruct* para, const char* function, int32_t* status);

}  // namespace corvane::vantor
