/*
 * vantorlib: client library of the cloud file and behaviour query service.
 *
 * The whole interface is the twenty functions declared at the end of this
 * file. Every function returns a status code (VTDL_OK on success) and never
 * throws. Records handed out by the library (results, request infos) are
 * released only through the matching release function.
 *
 * The layouts of the records and key structures below are part of the binary
 * interface (64-bit, natural alignment, little-endian); the offsets given in
 * the comments are fixed.
 */
#ifndef VANTORLIB_H
#define VANTORLIB_H

#include <stddef.h>
#include <stdint.h>
#include <wchar.h>

/* How the functions cross the module boundary.
 * Windows: vantorlib.dll exports them and a host imports them
 * (__declspec(dllimport), through vantorlib.lib or GetProcAddress). The
 * library's own build defines VANTORLIB_BUILDING (dllexport); a host that
 * links a static build of the library defines VANTORLIB_STATIC. VTDL_CALL is
 * the C calling convention (__cdecl: on x64 Windows' one standard
 * convention), so a host built with another default (/Gz, /Gv) still calls
 * them correctly.
 * Linux: default symbol visibility; VTDL_CALL is empty. */
#if defined(_WIN32)
#if defined(VANTORLIB_STATIC)
#define VTDL_EXPORT
#elif defined(VANTORLIB_BUILDING)
#define VTDL_EXPORT __declspec(dllexport)
#else
#define VTDL_EXPORT __declspec(dllimport)
#endif
#define VTDL_CALL __cdecl
#elif defined(__GNUC__) || defined(__clang__)
#define VTDL_EXPORT __attribute__((visibility("default")))
#define VTDL_CALL
#else
#define VTDL_EXPORT
#define VTDL_CALL
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ------------------------------------------------------------------------ */
/* Version of this header. vtGetVersion gives the library's own version as  */
/* the text "major.minor.patch"; it equals VANTORLIB_VERSION when the       */
/* header and the library come from the same release. The packed number is  */
/* 0xMMmmpp (8 bits each), for comparisons in #if:                          */
/*   #if VANTORLIB_VERSION_NUM >= 0x010000                                  */
/* ------------------------------------------------------------------------ */
#define VANTORLIB_VERSION_MAJOR 1
#define VANTORLIB_VERSION_MINOR 0
#define VANTORLIB_VERSION_PATCH 0
#define VANTORLIB_VERSION "1.0.0"
#define VANTORLIB_VERSION_NUM 0x010000

/* ------------------------------------------------------------------------ */
/* Status codes returned by every function and stored in every result.      */
/* ------------------------------------------------------------------------ */
enum {
  VTDL_OK = 0,
  VTDL_FAIL = 1,
  VTDL_INVALID_PARAM = 2,
  VTDL_NOT_IMPLEMENT = 3,
  VTDL_NOT_FOUND = 4,
  VTDL_OUT_OF_BOUNDARY = 5,
  VTDL_OUT_OF_MEM = 6,
  VTDL_FILE_ERROR = 7,
  VTDL_ACCESS_CONST_ERROR = 8,
  VTDL_ACCESS_FAIL = 9,
  VTDL_INIT_FAIL = 10,
  VTDL_GLOBAL_INIT_FAIL = 11,
  VTDL_ALREADY_INIT = 12,
  VTDL_NOT_INIT = 13,
  VTDL_TIMEOUT = 14,
  VTDL_INVALID_ENGINE_TYPE = 15,
  VTDL_INVALID_OPERATION_TYPE = 16,
  VTDL_NETWORK_ERROR = 17,
  VTDL_SERVER_ERROR = 18,
  VTDL_SERVICE_STOPPED = 19,
  VTDL_CLOUD_SCAN_DISABLED = 20,
  VTDL_NO_AVAILABLE_RESOURCE = 21,
  VTDL_INVALID_USER_AGENT = 22,
  VTDL_NO_RESULT_IN_CACHE = 23
};

/* Engine types (vtCreateHandle). */
enum { VTDL_FILE = 1, VTDL_BEHAVIOR = 2 };

/* Operation types (vtCreateHandle); only these three are accepted. */
enum { VTDL_QUERY = 1, VTDL_CHK_SVR_STATUS = 2, VTDL_NO_SOCKET = 3 };

/* Result keys (vtGetResultInteger, vtGetResultString). */
enum {
  VTDL_RESULT_KEY_RETURN_CODE = 2001,      /* integer: status of the call      */
  VTDL_RESULT_KEY_CURL_ERROR_CODE = 2002,  /* integer: libcurl code, -1 = none */
  VTDL_RESULT_KEY_HTTP_RETURN_CODE = 2003, /* integer: HTTP status, 0 = none   */
  VTDL_RESULT_KEY_DETAIL_CODE = 2004,      /* integer: detail code            */
  VTDL_RESULT_KEY_RETURN_CODE_NAME = 3001, /* text: name of the status        */
  VTDL_RESULT_KEY_ERROR_STRING = 3002      /* text: transport error text      */
};

/* HTTP methods named in vtHTTPRequestInfo.http_method. */
enum { VTDL_HTTP_METHOD_GET = 1, VTDL_HTTP_METHOD_POST = 2 };

/* ------------------------------------------------------------------------ */
/* Configuration keys (vtSet/GetConfigInteger, vtSet/GetConfigString).      */
/* 1xxx, 2xxx and 3xxx keys can be set only before the service starts;      */
/* 11xxx, 12xxx and 13xxx keys also while it runs.                          */
/* ------------------------------------------------------------------------ */
enum {
  /* Switches, fixed once started. */
  VTDL_CONFIG_KEY_ENABLE_CURL_VERBOSE = 1001,
  VTDL_CONFIG_KEY_ENABLE_TRUE_DNS = 1002,
  VTDL_CONFIG_KEY_ENABLE_PERF_COUNTER = 1003,
  VTDL_CONFIG_KEY_ENABLE_CACHE = 1004,
  VTDL_CONFIG_KEY_ENABLE_CDT_LOG = 1005,
  VTDL_CONFIG_KEY_ENABLE_HTTPS = 1006,
  VTDL_CONFIG_KEY_ENABLE_HTTP_BODY_COMPRESSION = 1007,
  VTDL_CONFIG_KEY_ENABLE_MULTI_PROCESS = 1008,
  VTDL_CONFIG_KEY_ENABLE_USER_AGENT_EX = 1009,
  VTDL_CONFIG_KEY_ENABLE_USER_AGENT_VERIFICATION = 1010,
  VTDL_CONFIG_KEY_ENABLE_HTTP_KEEP_ALIVE = 1011,

  /* Integers, fixed once started. */
  VTDL_CONFIG_KEY_THREAD_COUNT = 2001,
  VTDL_CONFIG_KEY_TRUE_DNS_CACHE_PURGE_INTERVAL = 2002,
  VTDL_CONFIG_KEY_FORCE_RECONNECT_PERIOD = 2003,
  VTDL_CONFIG_KEY_CACHE_SIZE = 2004,
  VTDL_CONFIG_KEY_BUCKET_SIZE = 2005,
  VTDL_CONFIG_KEY_LOW_SPEED_TIMEOUT = 2006,
  VTDL_CONFIG_KEY_LOW_SPEED_LIMIT = 2007,
  VTDL_CONFIG_KEY_QUERY_TIMEOUT = 2008,
  VTDL_CONFIG_KEY_DELETE_HANDLE_DELAY_TIME = 2009,
  VTDL_CONFIG_KEY_SSL_VERSION = 2010,
  VTDL_CONFIG_KEY_IP_RESOLVE = 2011,

  /* Paths, fixed once started. */
  VTDL_CONFIG_KEY_DATA_PATH = 3001,
  VTDL_CONFIG_KEY_CA_INFO_PATH = 3002,
  VTDL_CONFIG_KEY_CRL_FILE_PATH = 3003,

  /* Switches, editable while running. */
  VTDL_CONFIG_KEY_ENABLE_CLOUD_SCAN = 11001,
  VTDL_CONFIG_KEY_USE_PROXY = 11002,
  VTDL_CONFIG_KEY_VERIFY_PEER = 11003,

  /* Integers, editable while running. */
  VTDL_CONFIG_KEY_TASK_TIMEOUT = 12001,
  VTDL_CONFIG_KEY_PROXY_PORT = 12002,
  VTDL_CONFIG_KEY_PROXY_AUTH = 12003,
  VTDL_CONFIG_KEY_CHECK_SERVER_BODY_SIZE = 12004,
  VTDL_CONFIG_KEY_LANGUAGE_INFO = 12005,

  /* Strings, editable while running. */
  VTDL_CONFIG_KEY_SERVER_HOST = 13001,
  VTDL_CONFIG_KEY_PROXY = 13002,
  VTDL_CONFIG_KEY_PROXY_USERNAME = 13003,
  VTDL_CONFIG_KEY_PROXY_PASSWORD = 13004,
  VTDL_CONFIG_KEY_PRODUCT_USER_AGENT = 13005,
  VTDL_CONFIG_KEY_SSL_CIPHERS = 13006,
  VTDL_CONFIG_KEY_ORIGIN_SERVER_HOST = 13007,
  VTDL_CONFIG_KEY_PRODUCT_NAME = 13008,
  VTDL_CONFIG_KEY_PRODUCT_VERSION = 13009,
  VTDL_CONFIG_KEY_PRODUCT_BUILD_NUMBER = 13010,
  VTDL_CONFIG_KEY_SERVER_GUID = 13011,
  VTDL_CONFIG_KEY_CLIENT_GUID = 13012,
  VTDL_CONFIG_KEY_TENANT_ID = 13013,
  VTDL_CONFIG_KEY_CLP_ID = 13014
};

/* ------------------------------------------------------------------------ */
/* Record versions.                                                         */
/* ------------------------------------------------------------------------ */
enum {
  VTDL_QUERY_STRUCT_VERSION = 0x10001,
  VTDL_HTTP_REQUEST_INFO_VERSION = 0x20001,
  VTDL_HTTP_RESPONSE_INFO_VERSION_1 = 0x30001,
  VTDL_HTTP_RESPONSE_INFO_VERSION_2 = 0x30002,
  VTDL_HTTP_RESPONSE_INFO_VERSION_3 = 0x30003,
  VTDL_HTTP_RESPONSE_INFO_VERSION_4 = 0x30004,
  VTDL_HTTP_RESPONSE_INFO_VERSION_MIN = VTDL_HTTP_RESPONSE_INFO_VERSION_1,
  VTDL_HTTP_RESPONSE_INFO_VERSION_MAX = VTDL_HTTP_RESPONSE_INFO_VERSION_4
};

/* ------------------------------------------------------------------------ */
/* Exported records.                                                        */
/* ------------------------------------------------------------------------ */

/* Names the service handle of a question. Filled by the caller. */
typedef struct vtQueryStruct {
  uint32_t struct_version; /*  0: VTDL_QUERY_STRUCT_VERSION */
  uint32_t reserved;       /*  4: not read */
  uint64_t handle_id;      /*  8: from vtCreateHandle */
} vtQueryStruct;

/* Sizes of the two text members of vtResultStruct, terminator included. */
#define VTDL_RESULT_CODE_NAME_SIZE 32
#define VTDL_RESULT_ERROR_STRING_SIZE 256

/* An answer. Allocated by vtQuery / vtComposeResultHandle, read through the
 * vtGetResult* getters, freed only by vtDeleteResult. */
typedef struct vtResultStruct {
  uint64_t handle_id;       /*  0: handle of the producing call, 0 = none */
  uint64_t bucket_id;       /*  8: bucket holding body; all ones = none */
  const uint8_t* body;      /* 16: answer body (owned by the bucket) */
  int32_t body_size;        /* 24 */
  int32_t return_code;      /* 28: status of the producing call */
  int32_t curl_error_code;  /* 32: libcurl code; -1 = none recorded */
  int32_t http_return_code; /* 36: HTTP status; 0 = none received */
  int32_t detail_code;      /* 40 */
  int32_t reserved;         /* 44 */
  /* 48: name of return_code, NUL-terminated; read with vtGetResultString. */
  char return_code_name[VTDL_RESULT_CODE_NAME_SIZE];
  /* 80: transport error text, NUL-terminated; read with vtGetResultString. */
  char error_string[VTDL_RESULT_ERROR_STRING_SIZE];
} vtResultStruct;

/* A request composed for the caller to send itself (no-socket handles).
 * Allocated by vtComposeHTTPRequestInfo, freed only by vtReleaseRequestInfo.
 * Every text is NUL-terminated; the lengths exclude the terminator. */
typedef struct vtHTTPRequestInfo {
  uint32_t struct_version;     /*  0: VTDL_HTTP_REQUEST_INFO_VERSION */
  uint32_t http_method;        /*  4: VTDL_HTTP_METHOD_POST */
  char* domain;                /*  8: server host */
  uint32_t domain_len;         /* 16 */
  uint32_t reserved1;          /* 20 */
  char* path;                  /* 24: URL path, no leading "/" */
  uint32_t path_len;           /* 32 */
  uint32_t reserved2;          /* 36 */
  uint8_t* body;               /* 40: request body, not terminated */
  uint32_t body_len;           /* 48 */
  uint32_t reserved3;          /* 52 */
  char* user_agent;            /* 56 */
  uint32_t user_agent_len;     /* 64 */
  uint32_t reserved4;          /* 68 */
  char** extra_headers;        /* 72: complete header lines */
  uint32_t extra_header_count; /* 80 */
  uint32_t reserved5;          /* 84 */
  uint32_t* extra_header_lens; /* 88 */
} vtHTTPRequestInfo;

/* The caller's response to a vtHTTPRequestInfo (no-socket handles). Read by
 * vtComposeResultHandle, which copies what it keeps. */
typedef struct vtHTTPResponseInfo {
  uint32_t struct_version;  /*  0: VTDL_HTTP_RESPONSE_INFO_VERSION_1.._4 */
  uint32_t reserved1;       /*  4 */
  const char* query_path;   /*  8: path of the request; need not be terminated */
  uint32_t query_path_len;  /* 16: must not be 0 */
  uint32_t caller_status;   /* 20: non-zero: the call's status, nothing else read */
  int32_t http_return_code; /* 24 */
  int32_t curl_error_code;  /* 28: 0 = transfer succeeded */
  uint32_t cache_max_age;   /* 32: seconds; 0 keeps the answer out of the cache */
  uint32_t reserved2;       /* 36 */
  const uint8_t* body;      /* 40 */
  uint32_t body_len;        /* 48 */
  uint32_t reserved3;       /* 52 */
} vtHTTPResponseInfo;

/* ------------------------------------------------------------------------ */
/* Key structures: what a question asks about. The version word at offset 0 */
/* selects the layout. A digest points to exactly 20 bytes (may be null);   */
/* engine_name points to a NUL-terminated text without CR or LF and must    */
/* not be null. The structure and what it points to must stay valid during  */
/* the call.                                                                */
/* ------------------------------------------------------------------------ */
enum {
  VTDL_FILE_KEYS_VERSION_1 = 0x1001,
  VTDL_FILE_KEYS_VERSION_2 = 0x1002,
  VTDL_FILE_KEYS_VERSION_3 = 0x1003,
  VTDL_FILE_KEYS_VERSION_MIN = 0x1001,
  VTDL_FILE_KEYS_VERSION_MAX = 0x1006, /* 0x1004..0x1006 use the version 3 layout */

  VTDL_FILE_VXCLD_KEYS_VERSION_1 = 0x3001,
  VTDL_FILE_VXCLD_KEYS_VERSION_MIN = 0x3001,
  VTDL_FILE_VXCLD_KEYS_VERSION_MAX = 0x3004, /* all use the 0x3001 layout */

  VTDL_BEHAVIOR_KEYS_VERSION_1 = 0x2001,
  VTDL_BEHAVIOR_KEYS_VERSION_MIN = 0x2001,
  VTDL_BEHAVIOR_KEYS_VERSION_MAX = 0x2004 /* all use the 0x2001 layout */
};

#define VTDL_DIGEST_SIZE 20

/* File keys, version 0x1001. */
typedef struct vtFileKeysV1 {
  uint32_t version;        /*  0 */
  uint32_t number1;        /*  4 */
  uint32_t number2;        /*  8 */
  uint32_t number3;        /* 12 */
  const uint8_t* digest1;  /* 16 */
  const uint8_t* digest2;  /* 24 */
  const char* engine_name; /* 32 */
} vtFileKeysV1;

/* File keys, version 0x1002. */
typedef struct vtFileKeysV2 {
  uint32_t version;        /*  0 */
  uint32_t number1;        /*  4 */
  uint32_t number2;        /*  8 */
  uint32_t number3;        /* 12 */
  const uint8_t* digest1;  /* 16 */
  const uint8_t* digest2;  /* 24 */
  const char* engine_name; /* 32 */
  const uint8_t* digest3;  /* 40 */
  const uint8_t* digest4;  /* 48 */
} vtFileKeysV2;

/* File keys, version 0x1003 (and 0x1004..0x1006): the version 2 layout plus
 * number4; digest3 is not used. */
typedef struct vtFileKeysV3 {
  uint32_t version;        /*  0 */
  uint32_t number1;        /*  4 */
  uint32_t number2;        /*  8 */
  uint32_t number3;        /* 12 */
  const uint8_t* digest1;  /* 16 */
  const uint8_t* digest2;  /* 24 */
  const char* engine_name; /* 32 */
  const uint8_t* digest3;  /* 40: not used */
  const uint8_t* digest4;  /* 48 */
  uint32_t number4;        /* 56 */
  uint32_t reserved;       /* 60 */
} vtFileKeysV3;

/* File keys of the VX CLD family, version 0x3001 (and 0x3002..0x3004): the
 * same layout as vtFileKeysV3. */
typedef vtFileKeysV3 vtFileVXCLDKeysV1;

/* Behaviour keys, version 0x2001 (and 0x2002..0x2004). */
typedef struct vtBehaviorKeysV1 {
  uint32_t version;        /*  0 */
  uint32_t number1;        /*  4 */
  uint32_t number2;        /*  8: written as eight hexadecimal digits */
  uint32_t reserved;       /* 12 */
  const uint8_t* digest1;  /* 16 */
  const char* engine_name; /* 24 */
} vtBehaviorKeysV1;

/* ------------------------------------------------------------------------ */
/* Functions.                                                               */
/* ------------------------------------------------------------------------ */

/* Each function below lists the statuses it returns; docs/api/<name>.md says
 * when. Every function may be called from any thread. */

/* Handles. Only the low 32 bits of a handle select its service. */

/* Statuses: VTDL_OK (*handle written), VTDL_ALREADY_INIT (the pair has a
 * handle already; *handle is left as it was: keep the handle of the first
 * call), VTDL_INVALID_PARAM, VTDL_GLOBAL_INIT_FAIL, VTDL_FAIL. */
VTDL_EXPORT int32_t VTDL_CALL vtCreateHandle(int32_t engine_type, uint32_t operation_type,
                                             uint64_t* handle);
/* Statuses: VTDL_OK, VTDL_INVALID_PARAM (0), VTDL_NOT_FOUND, VTDL_FAIL. */
VTDL_EXPORT int32_t VTDL_CALL vtDeleteHandle(uint64_t handle);
/* Statuses: VTDL_OK, VTDL_ALREADY_INIT, VTDL_INVALID_USER_AGENT,
 * VTDL_INIT_FAIL, VTDL_INVALID_PARAM, VTDL_FAIL. */
VTDL_EXPORT int32_t VTDL_CALL vtStartService(uint64_t handle);
/* Statuses: VTDL_OK, VTDL_NOT_INIT, VTDL_INVALID_PARAM, VTDL_FAIL. */
VTDL_EXPORT int32_t VTDL_CALL vtAsyncStopService(uint64_t handle);
/* Statuses: VTDL_OK, VTDL_SERVICE_STOPPED, VTDL_INVALID_USER_AGENT,
 * VTDL_INVALID_PARAM, VTDL_FAIL. */
VTDL_EXPORT int32_t VTDL_CALL vtReloadService(uint64_t handle);

/* Configuration. buffer_len of vtGetConfigString counts wide characters. */

/* Statuses: VTDL_OK, VTDL_NOT_FOUND, VTDL_ACCESS_CONST_ERROR, VTDL_ACCESS_FAIL,
 * VTDL_OUT_OF_BOUNDARY, VTDL_INVALID_PARAM, VTDL_FAIL. */
VTDL_EXPORT int32_t VTDL_CALL vtSetConfigInteger(uint64_t handle, uint32_t key, int32_t value);
/* Statuses: VTDL_OK, VTDL_NOT_FOUND, VTDL_INVALID_PARAM, VTDL_FAIL. */
VTDL_EXPORT int32_t VTDL_CALL vtGetConfigInteger(uint64_t handle, uint32_t key, int32_t* value);
/* Statuses: VTDL_OK, VTDL_NOT_FOUND, VTDL_ACCESS_CONST_ERROR, VTDL_ACCESS_FAIL,
 * VTDL_INVALID_PARAM (also a CR or LF in a text that goes into a request),
 * VTDL_FAIL. */
VTDL_EXPORT int32_t VTDL_CALL vtSetConfigString(uint64_t handle, uint32_t key,
                                                const wchar_t* value);
/* Statuses: VTDL_OK, VTDL_NOT_FOUND, VTDL_INVALID_PARAM, VTDL_FAIL (buffer_len
 * 0, or the text was cut to fit). */
VTDL_EXPORT int32_t VTDL_CALL vtGetConfigString(uint64_t handle, uint32_t key, wchar_t* buffer,
                                                size_t buffer_len);

/* Questions. keys points to one of the key structures above; *result_handle
 * must be null on entry. A result is handed out even when the call fails
 * (except VTDL_NO_RESULT_IN_CACHE from vtQuery); delete every result. */

/* Statuses: VTDL_OK, VTDL_SERVER_ERROR, VTDL_NETWORK_ERROR, VTDL_TIMEOUT,
 * VTDL_NO_AVAILABLE_RESOURCE, VTDL_CLOUD_SCAN_DISABLED, VTDL_NO_RESULT_IN_CACHE
 * (no-socket handles; no result), VTDL_NOT_INIT, VTDL_SERVICE_STOPPED,
 * VTDL_INVALID_PARAM, VTDL_FAIL. */
VTDL_EXPORT int32_t VTDL_CALL vtQuery(const vtQueryStruct* para, const void* keys,
                                      const uint8_t* input, uint32_t input_size,
                                      vtResultStruct** result_handle);

/* Results. A getter reports VTDL_INVALID_PARAM once the result's handle is
 * gone; the integer and text getters still deliver the value then. */

/* Statuses: VTDL_OK, VTDL_INVALID_PARAM, VTDL_FAIL. */
VTDL_EXPORT int32_t VTDL_CALL vtGetResultBlob(const vtResultStruct* result, const uint8_t** body,
                                              int32_t* length);
/* Statuses: VTDL_OK, VTDL_NOT_FOUND (unknown key), VTDL_INVALID_PARAM,
 * VTDL_FAIL. */
VTDL_EXPORT int32_t VTDL_CALL vtGetResultInteger(const vtResultStruct* result, int32_t key,
                                                 int32_t* value);
/* Statuses: VTDL_OK, VTDL_NOT_FOUND (unknown key), VTDL_INVALID_PARAM (also a
 * buffer too small), VTDL_FAIL. */
VTDL_EXPORT int32_t VTDL_CALL vtGetResultString(const vtResultStruct* result, int32_t key,
                                                char* buffer, size_t buffer_size);
/* Statuses: VTDL_OK, VTDL_INVALID_PARAM (null). */
VTDL_EXPORT int32_t VTDL_CALL vtDeleteResult(vtResultStruct* result);

/* Server status probe (handles of type VTDL_CHK_SVR_STATUS). */

/* Statuses: VTDL_OK, VTDL_SERVER_ERROR, VTDL_NETWORK_ERROR, VTDL_TIMEOUT,
 * VTDL_INVALID_USER_AGENT, VTDL_INVALID_ENGINE_TYPE, VTDL_INVALID_PARAM,
 * VTDL_FAIL. */
VTDL_EXPORT int32_t VTDL_CALL vtChkServerStatus(uint64_t handle, uint32_t timeout_ms,
                                                int32_t* http_status, double* total_time);

/* The library version, "major.minor.patch" (VANTORLIB_VERSION).
 * Statuses: VTDL_OK, VTDL_INVALID_PARAM (null, or shorter than the text and
 * its terminator). */
VTDL_EXPORT int32_t VTDL_CALL vtGetVersion(char* buffer, size_t buffer_size);

/* No-socket handles: compose a request for the caller to send, then turn the
 * caller's response into a result. *composed_request_info must be null. */

/* Statuses: VTDL_OK, VTDL_NOT_INIT, VTDL_SERVICE_STOPPED, VTDL_INVALID_PARAM,
 * VTDL_FAIL. */
VTDL_EXPORT int32_t VTDL_CALL vtComposeHTTPRequestInfo(const vtQueryStruct* para, const void* keys,
                                                       const uint8_t* input, uint32_t input_size,
                                                       vtHTTPRequestInfo** composed_request_info);
/* Statuses: VTDL_OK, VTDL_SERVER_ERROR, VTDL_NETWORK_ERROR,
 * VTDL_NO_AVAILABLE_RESOURCE, VTDL_NOT_INIT, VTDL_SERVICE_STOPPED,
 * VTDL_INVALID_PARAM, VTDL_FAIL; a non-zero caller_status is returned as it
 * is. */
VTDL_EXPORT int32_t VTDL_CALL vtComposeResultHandle(const vtQueryStruct* para,
                                                    const vtHTTPResponseInfo* response,
                                                    vtResultStruct** result_handle);
/* Statuses: VTDL_OK, VTDL_INVALID_PARAM (null, or *composed_request_info
 * null). */
VTDL_EXPORT int32_t VTDL_CALL vtReleaseRequestInfo(vtHTTPRequestInfo** composed_request_info);

/* VTDL_OK when OpenSSL runs with the FIPS provider and FIPS default properties,
 * else VTDL_FAIL. */
VTDL_EXPORT int32_t VTDL_CALL vtCheckFipsEnabled(void);

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* VANTORLIB_H */
