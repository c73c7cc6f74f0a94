// Process state a test changes for its own length and puts back after it:
// an environment variable, the current folder, the umask.
#pragma once

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <cstdlib>
#include <filesystem>
#include <string>

namespace corvane::vantor::support {

inline void SetEnvVar(const char* name, const std::string& value) {
#ifdef _WIN32
  ::_putenv_s(name, value.c_str());
#else
  ::setenv(name, value.c_str(), 1);
#endif
}

inline void UnsetEnvVar(const char* name) {
#ifdef _WIN32
  ::_putenv_s(name, "");  // an empty value removes the variable
#else
  ::unsetenv(name);
#endif
}

// Sets an environment variable for the lifetime of the object.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::string& value) : name_(name) {
    if (const char* old = std::getenv(name)) {
      had_ = true;
      old_ = old;
    }
    SetEnvVar(name, value);
  }
  ~ScopedEnv() {
    if (had_) {
      SetEnvVar(name_.c_str(), old_);
    } else {
      UnsetEnvVar(name_.c_str());
    }
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  bool had_ = false;
  std::string old_;
};

// Makes `folder` the current folder for the lifetime of the object.
class ScopedCurrentPath {
 public:
  explicit ScopedCurrentPath(const std::filesystem::path& folder)
      : old_(std::filesystem::current_path()) {
    std::filesystem::current_path(folder);
  }
  ~ScopedCurrentPath() {
    std::error_code ec;
    std::filesystem::current_path(old_, ec);
  }
  ScopedCurrentPath(const ScopedCurrentPath&) = delete;
  ScopedCurrentPath& operator=(const ScopedCurrentPath&) = delete;

 private:
  std::filesystem::path old_;
};

// The variables the system's temporary folder is read from
// (std::filesystem::temp_directory_path): TMPDIR on Linux, TMP and TEMP on
// Windows.
class ScopedTempFolderEnv {
 public:
  explicit ScopedTempFolderEnv(const std::filesystem::path& folder)
#ifdef _WIN32
      : tmp_("TMP", folder.string()),
        temp_("TEMP", folder.string()){}
#else
      : tmpdir_("TMPDIR", folder.string()) {
  }
#endif

        private :
#ifdef _WIN32
      ScopedEnv tmp_,
      temp_;
#else
  ScopedEnv tmpdir_;
#endif
};

// Sets the process's umask for the lifetime of the object. Windows has no
// umask for the library's files (their security descriptors are explicit):
// there it changes nothing, and the tests of mode bits skip.
class ScopedUmask {
 public:
#ifdef _WIN32
  explicit ScopedUmask(int) {}
#else
  explicit ScopedUmask(mode_t mask) : old_(::umask(mask)) {}
  ~ScopedUmask() { ::umask(old_); }
#endif
  ScopedUmask(const ScopedUmask&) = delete;
  ScopedUmask& operator=(const ScopedUmask&) = delete;

#ifndef _WIN32
 private:
  mode_t old_;
#endif
};

}  // namespace corvane::vantor::support
