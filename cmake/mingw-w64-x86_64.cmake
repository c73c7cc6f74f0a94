# Cross-building for 64-bit Windows with Debian's mingw-w64 (the -posix
# compilers: std::thread, std::mutex and thread_local through winpthreads).
#
#   cmake -S . -B build-windows -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
#         -DVANTOR_WINDOWS_DEPS=<prefix made by cmake/windows-deps.sh>
#
# VANTOR_WINDOWS_DEPS (a -D or the environment) is the dependency prefix:
# OpenSSL, libcurl, zlib, GoogleTest and Google Benchmark as static
# libraries, and under headers/ the header-only libraries. Programs run
# under Wine (cmake/wine-run.sh), so add_test and gtest_discover_tests work
# as on Linux.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(_vantor_triplet x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${_vantor_triplet}-gcc-posix)
set(CMAKE_CXX_COMPILER ${_vantor_triplet}-g++-posix)
set(CMAKE_RC_COMPILER ${_vantor_triplet}-windres)
set(CMAKE_AR ${_vantor_triplet}-gcc-ar-posix CACHE FILEPATH "Archiver")
set(CMAKE_RANLIB ${_vantor_triplet}-gcc-ranlib-posix CACHE FILEPATH "Ranlib")
set(CMAKE_DLLTOOL ${_vantor_triplet}-dlltool CACHE FILEPATH "dlltool")
set(CMAKE_OBJCOPY ${_vantor_triplet}-objcopy CACHE FILEPATH "objcopy")
set(CMAKE_OBJDUMP ${_vantor_triplet}-objdump CACHE FILEPATH "objdump")
set(CMAKE_STRIP ${_vantor_triplet}-strip CACHE FILEPATH "strip")

# The prefix reaches try_compile projects too (they read this file again).
if(NOT VANTOR_WINDOWS_DEPS AND DEFINED ENV{VANTOR_WINDOWS_DEPS})
  set(VANTOR_WINDOWS_DEPS "$ENV{VANTOR_WINDOWS_DEPS}")
endif()
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES VANTOR_WINDOWS_DEPS)

# Only the cross tree and the dependency prefix: no Linux header or library
# reaches the Windows build.
set(CMAKE_FIND_ROOT_PATH /usr/${_vantor_triplet})
if(VANTOR_WINDOWS_DEPS)
  list(APPEND CMAKE_FIND_ROOT_PATH ${VANTOR_WINDOWS_DEPS} ${VANTOR_WINDOWS_DEPS}/headers)
endif()
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Static dependencies: zlib's archive, not the import library of zlib1.dll.
set(ZLIB_USE_STATIC_LIBS ON)
set(OPENSSL_USE_STATIC_LIBS ON)
set(Boost_NO_BOOST_CMAKE ON)

set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/wine-run.sh)
