// Internal status codes shared by the pipeline, cache, storage and DNS layers.
// The values are fixed: they appear in log lines and never cross the public
// boundary (public codes are the VTDL_ codes of vantorlib.h).
#pragma once

#include <cstdint>

namespace corvane::vantor {

using KRDStatus = int32_t;

enum : int32_t {
  KRD_OK = 0,
  KRD_FAIL = 1,
  KRD_SYSTEM_ERROR = 2,
  KRD_INVALID_PARAMS = 3,
  KRD_NO_MEMORY_ERROR = 4,
  KRD_NOT_ENABLE_ERROR = 5,
  KRD_NOT_SUPPORT_ERROR = 6,
  KRD_NOT_FOUND = 7,
  KRD_OUT_OF_BOUNDARY = 8,
  KRD_EMPTY_ERROR = 9,
  KRD_FULL_ERROR = 10,
  KRD_NOT_INITIALIZED = 11,
  KRD_ALREADY_INITIALIZED = 12,

  KRD_OPEN_FAIL = 0x10001,
  KRD_MORE_DATA = 0x10002,
  KRD_NO_MORE_DATA = 0x10003,
  KRD_INVALID_SEEK = 0x10004,
  KRD_INVALID_OPERATION = 0x10005,
  KRD_ERR_ACCESS_SHM = 0x10006,

  KRD_RESOLVE_FAIL = 0x20001,
  KRD_INVALID_CHECKSUM = 0x20002,
  KRD_BM_DUPLICATE = 0x20003,
  KRD_BM_CACHED = 0x20004,
  KRD_NO_CACHE_ITEM = 0x20005,
};

}  // namespace corvane::vantor
