/* The public headers as a C89 host compiles them (-std=c89 -pedantic -Werror). */
#include <vantorlib.h>
#include <vantorlib_counters.h>

int vantor_header_c89_check(void) { return VTDL_OK; }
