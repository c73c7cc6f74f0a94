// A shared library loaded at run time the way a host loads vantorlib:
// dlopen/dlsym/dlclose on Linux, LoadLibraryW/GetProcAddress/FreeLibrary on
// Windows.
#pragma once

#include <filesystem>
#include <string>

namespace corvane::vantor::support {

class LoadedLibrary {
 public:
  // error() says why when the library cannot be loaded.
  explicit LoadedLibrary(const std::filesystem::path& file);
  ~LoadedLibrary() { Unload(); }
  LoadedLibrary(const LoadedLibrary&) = delete;
  LoadedLibrary& operator=(const LoadedLibrary&) = delete;

  bool loaded() const { return handle_ != nullptr; }
  const std::string& error() const { return error_; }

  // The exported function `name` as a pointer to F (the type of a function
  // of the public header: decltype(vtQuery)), or null.
  template <typename F>
  F* Find(const char* name) const {
    return reinterpret_cast<F*>(FindAddress(name));
  }

  // Gives the reference back (dlclose, FreeLibrary); the library goes when
  // it was the last one.
  void Unload();

  // Whether the system still has `file` loaded in this process, without
  // loading it or taking a reference.
  static bool IsLoaded(const std::filesystem::path& file);

 private:
  void* FindAddress(const char* name) const;

  std::filesystem::path file_;
  void* handle_ = nullptr;
  std::string error_;
};

// An address inside a library of the system that every program has loaded
// (the C library on Linux; kernel32.dll's module handle on Windows).
const void* SystemLibraryAddress();

}  // namespace corvane::vantor::support
