// The library's exported functions, found at run time in libvantorlib.so.1,
// so that the tool can say so (exit code 3) when the library is missing
// instead of being stopped by the dynamic linker.
#pragma once

#include <string>

#include "vantorlib.h"

namespace vantor_tool {

// One function a line; clang-format would run the list into a staircase.
// clang-format off
#define VANTOR_LIBRARY_FUNCTIONS(X) \
  X(vtCreateHandle)                 \
  X(vtDeleteHandle)                 \
  X(vtStartService)                 \
  X(vtAsyncStopService)             \
  X(vtReloadService)                \
  X(vtSetConfigInteger)             \
  X(vtGetConfigInteger)             \
  X(vtSetConfigString)              \
  X(vtGetConfigString)              \
  X(vtQuery)                        \
  X(vtGetResultBlob)                \
  X(vtGetResultInteger)             \
  X(vtGetResultString)              \
  X(vtDeleteResult)                 \
  X(vtChkServerStatus)              \
  X(vtGetVersion)                   \
  X(vtComposeHTTPRequestInfo)       \
  X(vtComposeResultHandle)          \
  X(vtReleaseRequestInfo)           \
  X(vtCheckFipsEnabled)
// clang-format on

struct LibraryApi {
#define VANTOR_LIBRARY_POINTER(name) decltype(&::name) name = nullptr;
  VANTOR_LIBRARY_FUNCTIONS(VANTOR_LIBRARY_POINTER)
#undef VANTOR_LIBRARY_POINTER
};

// The file name the tool loads: the library's soname.
const char* LibraryFileName();

// Loads the library and finds every function (once). False, with the reason
// in `*error`, when the library or one of its functions cannot be found.
bool LoadLibraryApi(std::string* error);

// The functions; only after LoadLibraryApi returned true.
const LibraryApi& Api();

}  // namespace vantor_tool
