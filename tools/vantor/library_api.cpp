#include "library_api.h"

#include <filesystem>

#include "platform/module_path.h"
#include "platform/shared_library.h"

#ifndef VANTOR_LIBRARY_SONAME
#error "VANTOR_LIBRARY_SONAME names the library file to load"
#endif
#ifndef VANTOR_INSTALL_LIBDIR
#error "VANTOR_INSTALL_LIBDIR is the library folder relative to the prefix"
#endif

namespace vantor_tool {
namespace {

LibraryApi g_api;
bool g_loaded = false;

// The dynamic linker's search first (LD_LIBRARY_PATH, the tool's RUNPATH, the
// system folders), then the library beside the tool's own folder as the
// RUNPATH names it: a dlopen through a sanitizer's interceptor does not see
// the tool's RUNPATH.
void* LoadFromSearchOrPrefix(std::string* error) {
  void* library = corvane::vantor::LoadSharedLibrary(LibraryFileName(), error);
  if (library) return library;
  std::string exe;
  if (corvane::vantor::ModuleFileName(nullptr, &exe)) return nullptr;
  const std::filesystem::path prefix = std::filesystem::path(exe).parent_path().parent_path();
  for (const std::filesystem::path& dir : {prefix, prefix / VANTOR_INSTALL_LIBDIR}) {
    const std::filesystem::path candidate = dir / LibraryFileName();
    std::error_code ec;
    if (!std::filesystem::is_regular_file(candidate, ec)) continue;
    std::string ignored;
    const std::u8string utf8 = candidate.u8string();  // the platform takes UTF-8 text
    library =
        corvane::vantor::LoadSharedLibrary(std::string(utf8.begin(), utf8.end()).c_str(), &ignored);
    if (library) return library;
  }
  return nullptr;
}

}  // namespace

const char* LibraryFileName() { return VANTOR_LIBRARY_SONAME; }

bool LoadLibraryApi(std::string* error) {
  if (g_loaded) return true;
  void* library = LoadFromSearchOrPrefix(error);
  if (!library) return false;
  LibraryApi api;
#define VANTOR_LIBRARY_LOOKUP(name)                                     \
  api.name = reinterpret_cast<decltype(&::name)>(                       \
      corvane::vantor::FindSharedLibrarySymbol(library, #name, error)); \
  if (!api.name) return false;
  VANTOR_LIBRARY_FUNCTIONS(VANTOR_LIBRARY_LOOKUP)
#undef VANTOR_LIBRARY_LOOKUP
  g_api = api;
  g_loaded = true;
  return true;
}

const LibraryApi& Api() { return g_api; }

}  // namespace vantor_tool
