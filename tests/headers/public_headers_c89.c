/* The public headers as a C89 host compiles them (built with -std=c89
 * -pedantic -Werror): no C99 comment, declaration or enum form in them. */
#include "vantorlib.h"
#include "vantorlib_counters.h"

/* Each function's type as the host sees it, calling convention included. */
typedef int32_t(VTDL_CALL* CreateHandleFunction)(int32_t, uint32_t, uint64_t*);
typedef int32_t(VTDL_CALL* GetVersionFunction)(char*, size_t);

int vantorlib_header_c89_check(void);
int vantorlib_header_c89_check(void) {
  CreateHandleFunction create = vtCreateHandle;
  GetVersionFunction version = vtGetVersion;
  vtPerfCounterBlock block;
  block.query_count = 0;
  return create != 0 && version != 0 && (int)block.query_count == 0;
}
