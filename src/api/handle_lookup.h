// Finding the service object behind a handle or a query record, with the
// argument checks and log lines the exported functions share.
#pragma once

#include <cstdint>
#include <memory>

#include "vantorlib.h"

namespace corvane::vantor {

class VTD;

// The service object for the low 32 bits of `handle`, or null after the
// ERROR "Invalid handle id {0}" logged as `function`. `handle` is not 0.
std::shared_ptr<VTD> LookUpHandle(uint64_t handle, const char* function);

// Checks a query record (present, handle id not 0, struct version, handle
// known), logging as `function`. VTDL_OK with `*vtd` set, else
// VTDL_INVALID_PARAM.
int32_t CheckQueryRecord(const vtQueryStruct* para, const char* function,
                         std::shared_ptr<VTD>* vtd);

}  // namespace corvane::vantor
