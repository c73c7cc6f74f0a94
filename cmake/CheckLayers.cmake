# cmake -DSOURCE_DIR=<root> -P CheckLayers.cmake
#
# Fails when a file under src/<layer>/ includes a layer that its vantor_layer
# line in CMakeLists.txt does not reach (directly or through the layers it
# names), or when an operating-system header appears outside src/platform/.
cmake_minimum_required(VERSION 3.24)
if(NOT SOURCE_DIR)
  message(FATAL_ERROR "usage: cmake -DSOURCE_DIR=<root> -P CheckLayers.cmake")
endif()

# The declared graph.
file(STRINGS ${SOURCE_DIR}/CMakeLists.txt _lines REGEX "^vantor_layer\\(")
set(_layers)
foreach(_line IN LISTS _lines)
  string(REGEX REPLACE "^vantor_layer\\(([^)]*)\\).*" "\\1" _args "${_line}")
  string(REGEX REPLACE "[ \t]+" ";" _args "${_args}")
  list(POP_FRONT _args _name)
  list(APPEND _layers ${_name})
  set(_deps_${_name} ${_args})
endforeach()

# What each layer reaches: its own name and everything below what it names.
foreach(_name IN LISTS _layers)
  set(_reach ${_name})
  set(_todo ${_deps_${_name}})
  while(_todo)
    list(POP_FRONT _todo _d)
    if(NOT _d IN_LIST _reach)
      list(APPEND _reach ${_d})
      list(APPEND _todo ${_deps_${_d}})
    endif()
  endwhile()
  set(_reach_${_name} ${_reach})
endforeach()

# Headers that belong to the platform layer only.
set(_os_headers
  "unistd\\.h" "sys/[a-z_/]+\\.h" "fcntl\\.h" "pthread\\.h" "dlfcn\\.h" "poll\\.h" "netdb\\.h"
  "netinet/[a-z_/]+\\.h" "arpa/[a-z_/]+\\.h" "ifaddrs\\.h" "syslog\\.h" "pwd\\.h" "signal\\.h"
  "boost/interprocess/shared_memory_object\\.hpp" "boost/interprocess/mapped_region\\.hpp"
  "boost/interprocess/sync/file_lock\\.hpp" "boost/interprocess/managed_shared_memory\\.hpp"
  "iconv\\.h" "langinfo\\.h" "io\\.h" "direct\\.h" "process\\.h"
  "windows\\.h" "winsock2\\.h" "ws2tcpip\\.h" "iphlpapi\\.h" "winternl\\.h" "aclapi\\.h" "sddl\\.h"
  "bcrypt\\.h" "userenv\\.h" "shlobj\\.h" "accctrl\\.h" "winioctl\\.h")
list(JOIN _os_headers "|" _os_regex)

set(_faults)
foreach(_name IN LISTS _layers)
  file(GLOB_RECURSE _files ${SOURCE_DIR}/src/${_name}/*.h ${SOURCE_DIR}/src/${_name}/*.cpp)
  foreach(_file IN LISTS _files)
    file(RELATIVE_PATH _rel ${SOURCE_DIR} ${_file})
    file(STRINGS ${_file} _includes REGEX "^[ \t]*#[ \t]*include[ \t]*[<\"]")
    foreach(_inc IN LISTS _includes)
      if(_inc MATCHES "#[ \t]*include[ \t]*\"([a-z_]+)/")
        set(_target ${CMAKE_MATCH_1})
        if(_target IN_LIST _layers AND NOT _target IN_LIST _reach_${_name})
          list(APPEND _faults "${_rel}: layer ${_name} includes ${_target} (${_inc})")
        endif()
      elseif(_inc MATCHES "#[ \t]*include[ \t]*<(${_os_regex})>")
        # Only an OS's own folder of the platform layer includes its headers;
        # the platform's shared headers and portable sources do not.
        if(NOT _name STREQUAL "platform")
          list(APPEND _faults "${_rel}: operating-system header outside src/platform/ (${_inc})")
        elseif(NOT _rel MATCHES "^src/platform/(posix|win32)/")
          list(APPEND _faults "${_rel}: operating-system header outside src/platform/posix/ and win32/ (${_inc})")
        endif()
      endif()
    endforeach()
  endforeach()
endforeach()

if(_faults)
  list(JOIN _faults "\n  " _text)
  message(FATAL_ERROR "layering faults:\n  ${_text}")
endif()
list(LENGTH _layers _count)
message(STATUS "layers: ${_count} checked, no faults")
