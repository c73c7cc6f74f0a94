/*
 * Loads shared libraries and finds their symbols, returning null with the linker's text on
 * failure. Reading dlerror clears it, so each call does that first to avoid reporting an older
 * error.
 */
#include "platform/shared_library.h"

#include <dlfcn.h>

namespace corvane::vantor {
namespace {

void TakeError(std::string* error) {
  const char* text = dlerror();
  if (error) *error = text ? text : "unknown error";
}

}  // namespace

void* LoadSharedLibrary(const char* name, std::string* error) {
  dlerror();
  void* library = dlopen(name, RTLD_NOW | RTLD_LOCAL);
  if (!library) TakeError(error);
  return library;
}

void* FindSharedLibrarySymbol(void* library, const char* symbol, std::string* error) {
  dlerror();
  void* address = dlsym(library, symbol);
  if (!address) TakeError(error);
  return address;
}

}  // namespace corvane::vantor
