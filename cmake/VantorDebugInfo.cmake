# Run at install time (component debug): copies the debug information of each
# file in VANTOR_DEBUG_FILES to <prefix>/lib/debug/.build-id/NN/REST.debug,
# where gdb and debuginfod clients look for it by the file's build ID. The
# stripped files themselves come from the runtime and tools components.
foreach(_file IN LISTS VANTOR_DEBUG_FILES)
  execute_process(COMMAND readelf -n "${_file}" OUTPUT_VARIABLE _notes RESULT_VARIABLE _rc)
  if(NOT _rc EQUAL 0 OR NOT _notes MATCHES "Build ID: ([0-9a-f][0-9a-f])([0-9a-f]+)")
    message(FATAL_ERROR "no build ID in ${_file}")
  endif()
  set(_dir "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/lib/debug/.build-id/${CMAKE_MATCH_1}")
  set(_out "${_dir}/${CMAKE_MATCH_2}.debug")
  file(MAKE_DIRECTORY "${_dir}")
  message(STATUS "Installing: ${_out}")
  execute_process(COMMAND objcopy --only-keep-debug --compress-debug-sections "${_file}" "${_out}"
    RESULT_VARIABLE _rc)
  if(NOT _rc EQUAL 0)
    message(FATAL_ERROR "objcopy --only-keep-debug ${_file} failed")
  endif()
  file(CHMOD "${_out}" PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
endforeach()
