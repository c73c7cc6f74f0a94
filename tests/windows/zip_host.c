/*
 * A host of vantorlib built from the Windows zip alone: asks a server one
 * file question and expects VTDL_OK.
 *
 *   zip_host.exe HOST:PORT CA-FILE DATA-FOLDER
 *
 * The zip test builds it twice: linked against lib/vantorlib.lib as a host
 * built with Microsoft's tools would be, and through find_package(vantorlib).
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <wchar.h>

#include <vantorlib.h>

static int wide(const char* text, wchar_t* out, size_t size) {
  size_t n = mbstowcs(out, text, size);
  return n != (size_t)-1 && n < size;
}

static int fail(const char* what, int32_t rc) {
  fprintf(stderr, "zip_host: %s: status %d\n", what, (int)rc);
  return 1;
}

int main(int argc, char** argv) {
  wchar_t server[256], ca[1024], data[1024];
  uint64_t handle = 0;
  uint8_t digest[VTDL_DIGEST_SIZE];
  vtFileKeysV1 keys;
  vtQueryStruct para;
  vtResultStruct* result = NULL;
  const uint8_t input[] = "zip host question";
  const uint8_t* body = NULL;
  int32_t rc, size = 0;
  char version[32];
  int i;

  if (argc != 4 || !wide(argv[1], server, 256) || !wide(argv[2], ca, 1024) ||
      !wide(argv[3], data, 1024)) {
    fprintf(stderr, "usage: zip_host HOST:PORT CA-FILE DATA-FOLDER\n");
    return 2;
  }
  if ((rc = vtGetVersion(version, sizeof version)) != VTDL_OK) return fail("vtGetVersion", rc);
  printf("vantorlib %s\n", version);
  if ((rc = vtCreateHandle(VTDL_FILE, VTDL_QUERY, &handle)) != VTDL_OK)
    return fail("vtCreateHandle", rc);
  if ((rc = vtSetConfigString(handle, VTDL_CONFIG_KEY_SERVER_HOST, server)) != VTDL_OK ||
      (rc = vtSetConfigString(handle, VTDL_CONFIG_KEY_CA_INFO_PATH, ca)) != VTDL_OK ||
      (rc = vtSetConfigString(handle, VTDL_CONFIG_KEY_DATA_PATH, data)) != VTDL_OK ||
      (rc = vtSetConfigInteger(handle, VTDL_CONFIG_KEY_ENABLE_TRUE_DNS, 0)) != VTDL_OK ||
      (rc = vtSetConfigString(handle, VTDL_CONFIG_KEY_PRODUCT_USER_AGENT, L"ZipHost;1.0;;;")) !=
          VTDL_OK)
    return fail("settings", rc);
  if ((rc = vtStartService(handle)) != VTDL_OK) return fail("vtStartService", rc);

  for (i = 0; i < VTDL_DIGEST_SIZE; ++i) digest[i] = (uint8_t)(0x40 + i);
  memset(&keys, 0, sizeof keys);
  keys.version = VTDL_FILE_KEYS_VERSION_1;
  keys.number1 = 1;
  keys.number2 = 4096;
  keys.number3 = 7;
  keys.digest1 = digest;
  keys.engine_name = "zip-host";
  memset(&para, 0, sizeof para);
  para.struct_version = VTDL_QUERY_STRUCT_VERSION;
  para.handle_id = handle;
  rc = vtQuery(&para, &keys, input, sizeof input, &result);
  if (result != NULL) {
    vtGetResultBlob(result, &body, &size);
    printf("status %d: %.*s\n", (int)rc, (int)size, body ? (const char*)body : "");
    vtDeleteResult(result);
  } else {
    printf("status %d, no result\n", (int)rc);
  }
  vtAsyncStopService(handle);
  vtDeleteHandle(handle);
  return rc == VTDL_OK ? 0 : 1;
}
