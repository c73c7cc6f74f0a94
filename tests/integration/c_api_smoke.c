/* The public headers compiled as C: the record and counter block layouts
 * hold in C as well, and a C program links against the library and calls it. */
#include <stddef.h>
#include <stdio.h>
#include <string.h>

#include "vantorlib.h"
#include "vantorlib_counters.h"

/* Every offset, size and version word a host or a monitor compiles in,
 * asserted here once, as literals: a header change that moves a field or
 * renumbers a version fails the build here. */
#define AT(type, field, offset) \
  _Static_assert(offsetof(type, field) == (offset), #type "." #field " at " #offset)
#define SIZE(type, size) _Static_assert(sizeof(type) == (size), #type " is " #size " bytes")
/* The # operator takes its operand unexpanded while the comparison expands it, so a mismatch on
   VTDL_QUERY_STRUCT_VERSION reports "VTDL_QUERY_STRUCT_VERSION is 0x10001", naming the macro and
   the value wanted. */
#define WORD(name, value) _Static_assert((name) == (value), #name " is " #value)

WORD(VTDL_QUERY_STRUCT_VERSION, 0x10001);
WORD(VTDL_HTTP_REQUEST_INFO_VERSION, 0x20001);
WORD(VTDL_HTTP_RESPONSE_INFO_VERSION_MIN, 0x30001);
WORD(VTDL_HTTP_RESPONSE_INFO_VERSION_MAX, 0x30004);
WORD(VTDL_FILE_KEYS_VERSION_1, 0x1001);
WORD(VTDL_FILE_KEYS_VERSION_2, 0x1002);
WORD(VTDL_FILE_KEYS_VERSION_3, 0x1003);
WORD(VTDL_FILE_KEYS_VERSION_MIN, 0x1001);
/* The upper bound, 0x1006, lies beyond the highest version with a name of its own above (0x1003),
   so the range is pinned apart from the named versions. */
WORD(VTDL_FILE_KEYS_VERSION_MAX, 0x1006);
WORD(VTDL_FILE_VXCLD_KEYS_VERSION_1, 0x3001);
WORD(VTDL_FILE_VXCLD_KEYS_VERSION_MIN, 0x3001);
WORD(VTDL_FILE_VXCLD_KEYS_VERSION_MAX, 0x3004);
WORD(VTDL_BEHAVIOR_KEYS_VERSION_1, 0x2001);
WORD(VTDL_BEHAVIOR_KEYS_VERSION_MIN, 0x2001);
WORD(VTDL_BEHAVIOR_KEYS_VERSION_MAX, 0x2004);

AT(vtQueryStruct, struct_version, 0);
AT(vtQueryStruct, handle_id, 8);
SIZE(vtQueryStruct, 16);
/* Only offsets are pinned for this record, with no SIZE line. return_code_name starts at 48 and
   error_string at 80, so the name has at most 32 bytes, the size of the buffer main reads it into. */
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
/* Entry i of extra_headers pairs with entry i of extra_header_lens, and extra_header_count bounds
   both. */
AT(vtHTTPRequestInfo, extra_headers, 72);
AT(vtHTTPRequestInfo, extra_header_count, 80);
AT(vtHTTPRequestInfo, extra_header_lens, 88);
SIZE(vtHTTPRequestInfo, 96);
AT(vtHTTPResponseInfo, struct_version, 0);
AT(vtHTTPResponseInfo, query_path, 8);
AT(vtHTTPResponseInfo, query_path_len, 16);
AT(vtHTTPResponseInfo, caller_status, 20);
AT(vtHTTPResponseInfo, http_return_code, 24);
AT(vtHTTPResponseInfo, curl_error_code, 28);
AT(vtHTTPResponseInfo, cache_max_age, 32);
AT(vtHTTPResponseInfo, body, 40);
AT(vtHTTPResponseInfo, body_len, 48);
SIZE(vtHTTPResponseInfo, 56);
AT(vtFileKeysV1, version, 0);
AT(vtFileKeysV1, number1, 4);
AT(vtFileKeysV1, number2, 8);
AT(vtFileKeysV1, number3, 12);
AT(vtFileKeysV1, digest1, 16);
AT(vtFileKeysV1, digest2, 24);
AT(vtFileKeysV1, engine_name, 32);
SIZE(vtFileKeysV1, 40);
/* V2 keeps V1's fields at V1's offsets and appends two digests from 40, which is where V1 ends. V3
   does the same from 56, where V2 ends. A reader that knows only an older version therefore finds
   its fields in the same places in a newer record. */
AT(vtFileKeysV2, version, 0);
AT(vtFileKeysV2, number1, 4);
AT(vtFileKeysV2, number2, 8);
AT(vtFileKeysV2, number3, 12);
AT(vtFileKeysV2, digest1, 16);
AT(vtFileKeysV2, digest2, 24);
AT(vtFileKeysV2, engine_name, 32);
AT(vtFileKeysV2, digest3, 40);
AT(vtFileKeysV2, digest4, 48);
SIZE(vtFileKeysV2, 56);
AT(vtFileKeysV3, version, 0);
AT(vtFileKeysV3, number1, 4);
AT(vtFileKeysV3, number2, 8);
AT(vtFileKeysV3, number3, 12);
AT(vtFileKeysV3, digest1, 16);
AT(vtFileKeysV3, digest2, 24);
AT(vtFileKeysV3, engine_name, 32);
AT(vtFileKeysV3, digest3, 40);
AT(vtFileKeysV3, digest4, 48);
AT(vtFileKeysV3, number4, 56);
SIZE(vtFileKeysV3, 64);
/* number4 sits where vtFileKeysV3 has it, at 56. */
AT(vtFileVXCLDKeysV1, number4, 56);
/* digest1 is at 16 as in the file keys, but engine_name is at 24 rather than 32, so the two kinds
   of record cannot be read through each other's layout. */
AT(vtBehaviorKeysV1, version, 0);
AT(vtBehaviorKeysV1, number1, 4);
AT(vtBehaviorKeysV1, number2, 8);
AT(vtBehaviorKeysV1, digest1, 16);
AT(vtBehaviorKeysV1, engine_name, 24);
SIZE(vtBehaviorKeysV1, 32);
AT(vtPerfCounterBlock, status, 0);
AT(vtPerfCounterBlock, locks, 4);
AT(vtPerfCounterBlock, reserved0, 164);
/* From here each offset is 8 more than the one before, up to dns_queries at 376. The reserved
   fields at 240 and 360 hold their places in that run: dropping one would shift all that follows. */
AT(vtPerfCounterBlock, query_count, 168);
AT(vtPerfCounterBlock, server_query_count, 176);
AT(vtPerfCounterBlock, server_time_total, 184);
AT(vtPerfCounterBlock, server_time_min, 192);
AT(vtPerfCounterBlock, server_time_avg, 200);
AT(vtPerfCounterBlock, server_time_max, 208);
AT(vtPerfCounterBlock, server_failures, 216);
AT(vtPerfCounterBlock, http_errors, 224);
AT(vtPerfCounterBlock, timeouts, 232);
AT(vtPerfCounterBlock, reserved1, 240);
AT(vtPerfCounterBlock, query_time_total, 248);
AT(vtPerfCounterBlock, query_time_min, 256);
AT(vtPerfCounterBlock, query_time_avg, 264);
AT(vtPerfCounterBlock, query_time_max, 272);
AT(vtPerfCounterBlock, request_header_bytes, 280);
AT(vtPerfCounterBlock, request_body_bytes, 288);
AT(vtPerfCounterBlock, response_body_bytes, 296);
AT(vtPerfCounterBlock, response_header_bytes, 304);
AT(vtPerfCounterBlock, total_bytes, 312);
AT(vtPerfCounterBlock, connects, 320);
AT(vtPerfCounterBlock, hit_ratio_base, 328);
AT(vtPerfCounterBlock, cache_entries, 336);
AT(vtPerfCounterBlock, cache_hits, 344);
AT(vtPerfCounterBlock, cache_hit_percentage, 352);
AT(vtPerfCounterBlock, reserved2, 360);
AT(vtPerfCounterBlock, server_checks, 368);
AT(vtPerfCounterBlock, dns_queries, 376);
/* This size is compared with the header's own constant, so a field appended without updating the
   constant fails the build. */
SIZE(vtPerfCounterBlock, VTDL_PERF_COUNTER_BLOCK_SIZE);

static int failures = 0;

/* Counts a mismatch and carries on, so one run reports every failed check. A caller that cannot go
   on after a failure has to return by itself, as main does for a missing result. */
static void expect(int32_t got, int32_t want, const char* what) {
  if (got != want) {
    fprintf(stderr, "%s: got %d, want %d\n", what, (int)got, (int)want);
    ++failures;
  }
}

/* Needs no server and no live handle: apart from the version query, the calls into the library
   either pass arguments it must refuse or work on the result of such a refusal. */
int main(void) {
  char version[16];
  expect(vtGetVersion(version, sizeof version), VTDL_OK, "vtGetVersion");
  /* The comparison yields 1 when the texts are equal, so a wrong version is reported as "got 0,
     want 1". */
  expect(strcmp(version, "1.0.0") == 0, 1, "version text");

  uint64_t handle = 0;
  expect(vtCreateHandle(VTDL_FILE, 0, &handle), VTDL_INVALID_PARAM, "vtCreateHandle op 0");
  expect(vtDeleteHandle(0), VTDL_INVALID_PARAM, "vtDeleteHandle 0");

  vtResultStruct* result = NULL;
  /* Even a query refused for its null arguments must hand out a result, which the caller then owns
     and has to delete. */
  expect(vtQuery(NULL, NULL, NULL, 0, &result), VTDL_INVALID_PARAM, "vtQuery null para");
  /* expect does not stop the run, and the calls below all use the result, so this ends the program
     here. */
  if (result == NULL) {
    fprintf(stderr, "no result handed out\n");
    return 1;
  }
  int32_t value = 0;
  /* The getter is expected to return the status of the query itself while still filling value.
     VTDL_INVALID_PARAM here does not mean that the read was refused, which is why value is checked
     separately. vtGetResultString below follows the same pattern. */
  expect(vtGetResultInteger(result, VTDL_RESULT_KEY_RETURN_CODE, &value), VTDL_INVALID_PARAM,
         "vtGetResultInteger");
  expect(value, VTDL_INVALID_PARAM, "return code");
  char name[32];
  expect(vtGetResultString(result, VTDL_RESULT_KEY_RETURN_CODE_NAME, name, sizeof name),
         VTDL_INVALID_PARAM, "vtGetResultString");
  expect(strcmp(name, "VTDL_INVALID_PARAM") == 0, 1, "status name");
  /* Comes after both getters because they read from the result. Unlike them, it answers with its
     own status, VTDL_OK. */
  expect(vtDeleteResult(result), VTDL_OK, "vtDeleteResult");

  vtHTTPRequestInfo* info = NULL;
  /* The outer pointer is valid and only the record it points to is null, which must be refused
     rather than accepted as nothing to do. */
  expect(vtReleaseRequestInfo(&info), VTDL_INVALID_PARAM, "vtReleaseRequestInfo null");
  return failures == 0 ? 0 : 1;
}
