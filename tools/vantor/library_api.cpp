#include "library_api.h"

#include "platform/shared_library.h"

#ifndef VANTOR_LIBRARY_SONAME
#error "VANTOR_LIBRARY_SONAME names the library file to load"
#endif

namespace vantor_tool {
namespace {

LibraryApi g_api;
bool g_loaded = false;

}  // namespace

const char* LibraryFileName() { return VANTOR_LIBRARY_SONAME; }

bool LoadLibraryApi(std::string* error) {
  if (g_loaded) return true;
  void* library = corvane::vantor::LoadSharedLibrary(LibraryFileName(), error);
  if (!library) return false;
  LibraryApi api;
#define VANTOR_LIBRARY_LOOKUP(name)                                                        \
  api.name = reinterpret_cast<decltype(&::name)>(                                          \
      corvane::vantor::FindSharedLibrarySymbol(library, #name, error));                     \
  if (!api.name) return false;
  VANTOR_LIBRARY_FUNCTIONS(VANTOR_LIBRARY_LOOKUP)
#undef VANTOR_LIBRARY_LOOKUP
  g_api = api;
  g_loaded = true;
  return true;
}

const LibraryApi& Api() { return g_api; }

}  // namespace vantor_tool
