# Helpers of the Windows build (cross-built with mingw-w64,
# cmake/mingw-w64-x86_64.cmake); cmake/VantorWindowsPackage.cmake makes the
# DLL, its import libraries and the zip.

# vantor_windows_resource(TARGET DESCRIPTION): a VERSIONINFO resource from the
# project version.
function(vantor_windows_resource target description)
  get_target_property(_type ${target} TYPE)
  get_target_property(_name ${target} OUTPUT_NAME)
  if(NOT _name)
    set(_name ${target})
  endif()
  if(_type STREQUAL "SHARED_LIBRARY")
    set(VANTOR_RC_FILETYPE VFT_DLL)
    set(VANTOR_RC_FILENAME ${_name}.dll)
  else()
    set(VANTOR_RC_FILETYPE VFT_APP)
    set(VANTOR_RC_FILENAME ${_name}.exe)
  endif()
  set(VANTOR_RC_DESCRIPTION "${description}")
  set(VANTOR_RC_NAME ${_name})
  set(_rc ${CMAKE_CURRENT_BINARY_DIR}/${target}_version.rc)
  configure_file(${PROJECT_SOURCE_DIR}/cmake/version.rc.in ${_rc} @ONLY)
  target_sources(${target} PRIVATE ${_rc})
endfunction()

# vantor_windows_split_debug(TARGET): the debug information into
# <file>.debug beside the file, which is stripped and names it in its
# .gnu_debuglink section (gdb finds it there). Rewriting a PE file stamps
# it with the time unless SOURCE_DATE_EPOCH says otherwise: the linker
# leaves the stamp out (-Wl,--no-insert-timestamp), and so do these steps.
function(vantor_windows_split_debug target)
  set(_file $<TARGET_FILE:${target}>)
  set(_env ${CMAKE_COMMAND} -E env SOURCE_DATE_EPOCH=0)
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${_env} ${CMAKE_OBJCOPY} --only-keep-debug ${_file} ${_file}.debug
    COMMAND ${_env} ${CMAKE_STRIP} --strip-all ${_file}
    COMMAND ${_env} ${CMAKE_OBJCOPY} --add-gnu-debuglink=${_file}.debug ${_file}
    VERBATIM)
endfunction()
