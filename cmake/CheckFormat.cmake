# cmake -DSOURCE_DIR=<root> -DCLANG_FORMAT=<clang-format-14> -P CheckFormat.cmake
#
# Fails when a C or C++ file of the project is not as .clang-format lays it out.
# `./dev format` formats them in place.
cmake_minimum_required(VERSION 3.24)
if(NOT SOURCE_DIR OR NOT CLANG_FORMAT)
  message(FATAL_ERROR "usage: cmake -DSOURCE_DIR=<root> -DCLANG_FORMAT=<path> -P CheckFormat.cmake")
endif()
set(_files)
foreach(_dir include src tools tests bench)
  file(GLOB_RECURSE _found ${SOURCE_DIR}/${_dir}/*.h ${SOURCE_DIR}/${_dir}/*.c ${SOURCE_DIR}/${_dir}/*.cpp)
  list(APPEND _files ${_found})
endforeach()
list(FILTER _files EXCLUDE REGEX "/tests/data/")
execute_process(COMMAND ${CLANG_FORMAT} --dry-run -Werror --style=file ${_files}
  WORKING_DIRECTORY ${SOURCE_DIR} RESULT_VARIABLE _rc ERROR_VARIABLE _err)
if(NOT _rc EQUAL 0)
  string(REGEX MATCHALL "[^\n]*: error:[^\n]*" _lines "${_err}")
  list(LENGTH _lines _count)
  list(SUBLIST _lines 0 20 _shown)
  list(JOIN _shown "\n  " _text)
  message(FATAL_ERROR "${_count} places not formatted (run ./dev format):\n  ${_text}")
endif()
list(LENGTH _files _count)
message(STATUS "format: ${_count} files as .clang-format lays them out")
