/* The public header compiled as C: the record layouts hold in C as well, and
 * a C program links against the library and calls it. */
#include <stddef.h>
#include <stdio.h>
#include <string.h>

#include "vantorlib.h"

#define AT(type, field, offset) \
  _Static_assert(offsetof(type, field) == (offset), #type "." #field " at " #offset)

AT(vtQueryStruct, struct_version, 0);
AT(vtQueryStruct, handle_id, 8);
AT(vtResultStruct, handle_id, 0);
AT(vtResultStruct, bucket_id, 8);
AT(vtResultStruct, body, 16);
AT(vtResultStruct, body_size, 24);
AT(vtResultStruct, return_code, 28);
AT(vtResultStruct, curl_error_code, 32);
AT(vtResultStruct, http_return_code, 36);
AT(vtResultStruct, detail_code, 40);
AT(vtResultStruct, return_code_name, 48);
AT(vtResultStruct, error_string, 80);
AT(vtHTTPRequestInfo, struct_version, 0);
AT(vtHTTPRequestInfo, http_method, 4);
AT(vtHTTPRequestInfo, domain, 8);
AT(vtHTTPRequestInfo, domain_len, 16);
AT(vtHTTPRequestInfo, path, 24);
AT(vtHTTPRequestInfo, path_len, 32);
AT(vtHTTPRequestInfo, body, 40);
AT(vtHTTPRequestInfo, body_len, 48);
AT(vtHTTPRequestInfo, user_agent, 56);
AT(vtHTTPRequestInfo, user_agent_len, 64);
AT(vtHTTPRequestInfo, extra_headers, 72);
AT(vtHTTPRequestInfo, extra_header_count, 80);
AT(vtHTTPRequestInfo, extra_header_lens, 88);
AT(vtHTTPResponseInfo, struct_version, 0);
AT(vtHTTPResponseInfo, query_path, 8);
AT(vtHTTPResponseInfo, query_path_len, 16);
AT(vtHTTPResponseInfo, caller_status, 20);
AT(vtHTTPResponseInfo, http_return_code, 24);
AT(vtHTTPResponseInfo, curl_error_code, 28);
AT(vtHTTPResponseInfo, cache_max_age, 32);
AT(vtHTTPResponseInfo, body, 40);
AT(vtHTTPResponseInfo, body_len, 48);
AT(vtFileKeysV1, digest1, 16);
AT(vtFileKeysV1, digest2, 24);
AT(vtFileKeysV1, engine_name, 32);
AT(vtFileKeysV2, digest3, 40);
AT(vtFileKeysV2, digest4, 48);
AT(vtFileKeysV3, digest4, 48);
AT(vtFileKeysV3, number4, 56);
AT(vtFileVXCLDKeysV1, number4, 56);
AT(vtBehaviorKeysV1, number2, 8);
AT(vtBehaviorKeysV1, digest1, 16);
AT(vtBehaviorKeysV1, engine_name, 24);

static int failures = 0;

static void expect(int32_t got, int32_t want, const char* what) {
  if (got != want) {
    fprintf(stderr, "%s: got %d, want %d\n", what, (int)got, (int)want);
    ++failures;
  }
}

int main(void) {
  char version[16];
  expect(vtGetVersion(version, sizeof version), VTDL_OK, "vtGetVersion");
  expect(strcmp(version, "1.0.0") == 0, 1, "version text");

  uint64_t handle = 0;
  expect(vtCreateHandle(VTDL_FILE, 0, &handle), VTDL_INVALID_PARAM, "vtCreateHandle op 0");
  expect(vtDeleteHandle(0), VTDL_INVALID_PARAM, "vtDeleteHandle 0");

  vtResultStruct* result = NULL;
  expect(vtQuery(NULL, NULL, NULL, 0, &result), VTDL_INVALID_PARAM, "vtQuery null para");
  if (result == NULL) {
    fprintf(stderr, "no result handed out\n");
    return 1;
  }
  int32_t value = 0;
  expect(vtGetResultInteger(result, VTDL_RESULT_KEY_RETURN_CODE, &value), VTDL_INVALID_PARAM,
         "vtGetResultInteger");
  expect(value, VTDL_INVALID_PARAM, "return code");
  char name[32];
  expect(vtGetResultString(result, VTDL_RESULT_KEY_RETURN_CODE_NAME, name, sizeof name),
         VTDL_INVALID_PARAM, "vtGetResultString");
  expect(strcmp(name, "VTDL_INVALID_PARAM") == 0, 1, "status name");
  expect(vtDeleteResult(result), VTDL_OK, "vtDeleteResult");

  vtHTTPRequestInfo* info = NULL;
  expect(vtReleaseRequestInfo(&info), VTDL_INVALID_PARAM, "vtReleaseRequestInfo null");
  return failures == 0 ? 0 : 1;
}
