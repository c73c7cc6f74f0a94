// The library's own version numbers, from the build (project version).
#pragma once

#ifndef VANTOR_VERSION_MAJOR
#error "VANTOR_VERSION_MAJOR/MINOR/BUILD come from the build"
#endif

#define VANTOR_STRINGIFY_(x) #x
#define VANTOR_STRINGIFY(x) VANTOR_STRINGIFY_(x)

#include <string>

namespace corvane::vantor {

inline constexpr int kLibraryVersionMajor = VANTOR_VERSION_MAJOR;
inline constexpr int kLibraryVersionMinor = VANTOR_VERSION_MINOR;
inline constexpr int kLibraryVersionBuild = VANTOR_VERSION_BUILD;

// "major.minor.build"
inline constexpr const char kLibraryVersionText[] =
    VANTOR_STRINGIFY(VANTOR_VERSION_MAJOR) "." VANTOR_STRINGIFY(
        VANTOR_VERSION_MINOR) "." VANTOR_STRINGIFY(VANTOR_VERSION_BUILD);

// The token every user agent carries: "vantorlib" followed by the version.
inline const std::string& LibraryVersionToken() {
  static const std::string token = std::string("vantorlib") + kLibraryVersionText;
  return token;
}

}  // namespace corvane::vantor
