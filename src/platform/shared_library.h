// Loading a shared library at run time and finding its functions.
#pragma once

#include <string>

namespace corvane::vantor {

// Loads the shared library `name` (UTF-8 text) as the system finds it: on
// POSIX the dynamic linker's search path, including the RUNPATH of the
// program that asks; on Windows the application's folder, the system folder
// and the folders added for DLLs (never the current directory), or the file
// itself when `name` is a path. The library stays loaded for the life of the
// process. Null, with the system's reason in `*error`, when it cannot be
// loaded.
void* LoadSharedLibrary(const char* name, std::string* error);

// The address of `symbol` in a library from LoadSharedLibrary; null, with the
// reason in `*error`, when it has none.
void* FindSharedLibrarySymbol(void* library, const char* symbol, std::string* error);

}  // namespace corvane::vantor
