// Internal status codes shared by the pipeline, cache, storage and DNS layers.
// The values are fixed: they appear in log lines and never cross the public
// boundary (public codes are the VTDL_ codes of vantorlib.h, plain int32_t).
// A status is its own type, so it cannot be mixed up with a public code, a
// libcurl code or a count; log lines print its number (format_as).
#pragma once

#include <cstdint>
#include <iosfwd>
#include <string_view>

namespace corvane::vantor {

enum class KRDStatus : int32_t {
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
using enum KRDStatus;

// The code as a number, as log lines print it.
constexpr int32_t format_as(KRDStatus status) noexcept { return static_cast<int32_t>(status); }

// The enumerator's name ("KRD_OPEN_FAIL"); empty for a value that is none.
constexpr std::string_view ToString(KRDStatus status) noexcept {
  switch (status) {
#define VT_KRD_NAME(name) \
  case name:              \
    return #name;
    VT_KRD_NAME(KRD_OK)
    VT_KRD_NAME(KRD_FAIL)
    VT_KRD_NAME(KRD_SYSTEM_ERROR)
    VT_KRD_NAME(KRD_INVALID_PARAMS)
    VT_KRD_NAME(KRD_NO_MEMORY_ERROR)
    VT_KRD_NAME(KRD_NOT_ENABLE_ERROR)
    VT_KRD_NAME(KRD_NOT_SUPPORT_ERROR)
    VT_KRD_NAME(KRD_NOT_FOUND)
    VT_KRD_NAME(KRD_OUT_OF_BOUNDARY)
    VT_KRD_NAME(KRD_EMPTY_ERROR)
    VT_KRD_NAME(KRD_FULL_ERROR)
    VT_KRD_NAME(KRD_NOT_INITIALIZED)
    VT_KRD_NAME(KRD_ALREADY_INITIALIZED)
    VT_KRD_NAME(KRD_OPEN_FAIL)
    VT_KRD_NAME(KRD_MORE_DATA)
    VT_KRD_NAME(KRD_NO_MORE_DATA)
    VT_KRD_NAME(KRD_INVALID_SEEK)
    VT_KRD_NAME(KRD_INVALID_OPERATION)
    VT_KRD_NAME(KRD_ERR_ACCESS_SHM)
    VT_KRD_NAME(KRD_RESOLVE_FAIL)
    VT_KRD_NAME(KRD_INVALID_CHECKSUM)
    VT_KRD_NAME(KRD_BM_DUPLICATE)
    VT_KRD_NAME(KRD_BM_CACHED)
    VT_KRD_NAME(KRD_NO_CACHE_ITEM)
#undef VT_KRD_NAME
  }
  return {};
}

// "KRD_OPEN_FAIL (65537)", for test output.
std::ostream& operator<<(std::ostream& out, KRDStatus status);

}  // namespace corvane::vantor
