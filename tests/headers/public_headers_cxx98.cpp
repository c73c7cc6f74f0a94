// The public headers as a C++98 host compiles them (built with -std=c++98
// -pedantic -Werror): extern "C" linkage and nothing newer than C++98.
#include "vantorlib.h"
#include "vantorlib_counters.h"

typedef int32_t(VTDL_CALL* CreateHandleFunction)(int32_t, uint32_t, uint64_t*);

int vantorlib_header_cxx98_check();
int vantorlib_header_cxx98_check() {
  CreateHandleFunction create = &vtCreateHandle;
  return create != 0 && sizeof(vtPerfCounterBlock) == VTDL_PERF_COUNTER_BLOCK_SIZE;
}
