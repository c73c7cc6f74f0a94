// The public headers as a C++ host compiles them.
#include <vantorlib.h>
#include <vantorlib_counters.h>

int VantorHeaderCxxCheck() { return VTDL_OK; }
