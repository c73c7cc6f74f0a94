/*
 * The smallest host: no C runtime, only vantorlib.dll through its import
 * library, so that the zip test can link it with an MSVC-compatible linker
 * (lld-link /entry:start /nodefaultlib). Exits 0 when vtGetVersion answers.
 */
#include <vantorlib.h>

int start(void) {
  char version[32];
  return vtGetVersion(version, sizeof version) == VTDL_OK && version[0] != '\0' ? 0 : 3;
}
