/*
 * A host of vantorlib in the no-socket mode: the library answers from its
 * cache and composes the requests, the host sends them itself.
 *
 *   cc example.c $(pkg-config --cflags --libs vantorlib) -o example
 *   ./example [data-folder]
 *
 * Here the "server" is simulated, so the example runs without a network.
 */
#include <stdio.h>
#include <string.h>
#include <wchar.h>

#include <vantorlib.h>

#define CHECK(call, expected)                                                     \
  do {                                                                            \
    int32_t rc_ = (call);                                                         \
    if (rc_ != (expected)) {                                                      \
      fprintf(stderr, "%s: status %d, expected %d\n", #call, (int)rc_, (int)(expected)); \
      return 1;                                                                   \
    }                                                                             \
  } while (0)

static int run(uint64_t handle) {
  /* What we ask about: a file described by its digests and sizes. */
  uint8_t sha1[VTDL_DIGEST_SIZE], md5ish[VTDL_DIGEST_SIZE];
  for (int i = 0; i < VTDL_DIGEST_SIZE; ++i) {
    sha1[i] = (uint8_t)i;
    md5ish[i] = (uint8_t)(0xa0 + i);
  }
  vtFileKeysV1 keys;
  memset(&keys, 0, sizeof keys);
  keys.version = VTDL_FILE_KEYS_VERSION_1;
  keys.number1 = 1;
  keys.number2 = 4096;
  keys.number3 = 7;
  keys.digest1 = sha1;
  keys.digest2 = md5ish;
  keys.engine_name = "example-engine";
  const uint8_t request_body[] = "file facts the server wants";

  vtQueryStruct para;
  memset(&para, 0, sizeof para);
  para.struct_version = VTDL_QUERY_STRUCT_VERSION;
  para.handle_id = handle;

  /* 1. Ask the cache. */
  vtResultStruct* result = NULL;
  CHECK(vtQuery(&para, &keys, request_body, sizeof request_body, &result),
        VTDL_NO_RESULT_IN_CACHE);

  /* 2. Not there: let the library compose the request. */
  vtHTTPRequestInfo* request = NULL;
  CHECK(vtComposeHTTPRequestInfo(&para, &keys, request_body, sizeof request_body, &request),
        VTDL_OK);
  printf("POST https://%s/%s\n", request->domain, request->path);
  printf("User-Agent: %s\n", request->user_agent);
  for (uint32_t i = 0; i < request->extra_header_count; ++i) {
    printf("%s\n", request->extra_headers[i]);
  }
  printf("(%u body bytes)\n", request->body_len);

  /* 3. The host sends it (simulated here) and reports the response. */
  const char answer[] = "{\"verdict\":\"clean\"}";
  vtHTTPResponseInfo response;
  memset(&response, 0, sizeof response);
  response.struct_version = VTDL_HTTP_RESPONSE_INFO_VERSION_1;
  response.query_path = request->path;
  response.query_path_len = request->path_len;
  response.http_return_code = 200;
  response.curl_error_code = 0;
  response.cache_max_age = 600;
  response.body = (const uint8_t*)answer;
  response.body_len = (uint32_t)strlen(answer);
  CHECK(vtComposeResultHandle(&para, &response, &result), VTDL_OK);
  CHECK(vtReleaseRequestInfo(&request), VTDL_OK);

  /* 4. Read the result. */
  const uint8_t* body = NULL;
  int32_t body_size = 0, detail = 0;
  char name[32];
  CHECK(vtGetResultBlob(result, &body, &body_size), VTDL_OK);
  CHECK(vtGetResultInteger(result, VTDL_RESULT_KEY_DETAIL_CODE, &detail), VTDL_OK);
  CHECK(vtGetResultString(result, VTDL_RESULT_KEY_RETURN_CODE_NAME, name, sizeof name), VTDL_OK);
  printf("%s (detail %d): %.*s\n", name, (int)detail, (int)body_size, (const char*)body);
  CHECK(vtDeleteResult(result), VTDL_OK);

  /* 5. The same question again is answered from the cache. */
  result = NULL;
  CHECK(vtQuery(&para, &keys, request_body, sizeof request_body, &result), VTDL_OK);
  CHECK(vtGetResultBlob(result, &body, &body_size), VTDL_OK);
  if (body_size != (int32_t)strlen(answer) || memcmp(body, answer, (size_t)body_size) != 0) {
    fprintf(stderr, "cached answer differs\n");
    vtDeleteResult(result);
    return 1;
  }
  printf("from cache: %.*s\n", (int)body_size, (const char*)body);
  CHECK(vtDeleteResult(result), VTDL_OK);
  return 0;
}

int main(int argc, char** argv) {
  char version[32];
  CHECK(vtGetVersion(version, sizeof version), VTDL_OK);
  printf("vantorlib %s\n", version);

  uint64_t handle = 0;
  CHECK(vtCreateHandle(VTDL_FILE, VTDL_NO_SOCKET, &handle), VTDL_OK);

  /* Settings before the start; the cache file goes to the data folder. */
  wchar_t data_path[512];
  swprintf(data_path, sizeof data_path / sizeof data_path[0], L"%s", argc > 1 ? argv[1] : "./");
  CHECK(vtSetConfigString(handle, VTDL_CONFIG_KEY_DATA_PATH, data_path), VTDL_OK);
  CHECK(vtSetConfigString(handle, VTDL_CONFIG_KEY_SERVER_HOST, L"query.example.test"), VTDL_OK);
  CHECK(vtSetConfigString(handle, VTDL_CONFIG_KEY_PRODUCT_USER_AGENT, L"ExampleHost;1.0;;;"),
        VTDL_OK);
  CHECK(vtStartService(handle), VTDL_OK);

  int failed = run(handle);

  vtAsyncStopService(handle);
  CHECK(vtDeleteHandle(handle), VTDL_OK);
  return failed;
}
