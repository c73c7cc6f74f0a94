# The Windows build's vantorlib.dll exports the twenty functions of
# include/vantorlib.h under their plain names (src/api/vantorlib.def), has a
# version resource, the import libraries vantorlib.lib (Microsoft's linker)
# and libvantorlib.dll.a (MinGW) and its debug information in
# vantorlib.dll.debug beside it. The C++ runtime, winpthreads, OpenSSL,
# libcurl and zlib are linked in, so the DLL imports only Windows system DLLs.
set(VANTOR_DEF_FILE ${PROJECT_SOURCE_DIR}/src/api/vantorlib.def)
target_sources(vantorlib PRIVATE ${VANTOR_DEF_FILE})
set_target_properties(vantorlib PROPERTIES
  PREFIX ""
  IMPORT_PREFIX "lib"
  IMPORT_SUFFIX ".dll.a")
vantor_windows_resource(vantorlib "vantorlib: client library of the cloud query service")
vantor_windows_split_debug(vantorlib)
if(TARGET vantor)
  # In the build tree too vantor.exe finds the DLL beside itself, as in the
  # zip's bin/.
  add_custom_command(TARGET vantorlib POST_BUILD
    COMMAND ${CMAKE_COMMAND} -E copy_if_different $<TARGET_FILE:vantorlib> $<TARGET_FILE_DIR:vantor>/
    VERBATIM)
endif()
# The DLL's name in the import libraries and its exports stay the .def's only
# (the header's dllexport names the same functions).
target_link_options(vantorlib PRIVATE -Wl,--exclude-all-symbols)

# The import library for Microsoft's linker, from the .def.
set(VANTOR_MSVC_IMPORT_LIB ${CMAKE_BINARY_DIR}/vantorlib.lib)
add_custom_command(OUTPUT ${VANTOR_MSVC_IMPORT_LIB}
  COMMAND ${CMAKE_DLLTOOL} --machine i386:x86-64 --input-def ${VANTOR_DEF_FILE}
          --dllname vantorlib.dll --output-lib vantorlib.lib
  DEPENDS ${VANTOR_DEF_FILE}
  WORKING_DIRECTORY ${CMAKE_BINARY_DIR}
  COMMENT "Import library vantorlib.lib"
  VERBATIM)
add_custom_target(vantorlib_import_lib ALL DEPENDS ${VANTOR_MSVC_IMPORT_LIB})

# ---------------------------------------------------------------- install
# The layout of vantorlib-<version>-win64.zip (./dev package --windows):
# bin/ the DLL, its debug file and vantor.exe; lib/ the import libraries, the
# .def and the CMake package; include/; share/doc/vantorlib/ the docs and the
# licences of everything linked in.
install(TARGETS vantorlib EXPORT vantorlibTargets
  RUNTIME DESTINATION bin COMPONENT runtime
  ARCHIVE DESTINATION lib COMPONENT development
  INCLUDES DESTINATION include)
install(FILES $<TARGET_FILE:vantorlib>.debug DESTINATION bin COMPONENT debug)
install(FILES ${VANTOR_MSVC_IMPORT_LIB} ${VANTOR_DEF_FILE} DESTINATION lib COMPONENT development)
install(FILES include/vantorlib.h include/vantorlib_counters.h DESTINATION include COMPONENT development)
if(TARGET vantor)
  install(TARGETS vantor RUNTIME DESTINATION bin COMPONENT tools)
endif()

include(CMakePackageConfigHelpers)
install(EXPORT vantorlibTargets NAMESPACE vantorlib:: DESTINATION lib/cmake/vantorlib
  COMPONENT development)
# A host built with Microsoft's compiler links vantorlib.lib; MinGW hosts the
# exported libvantorlib.dll.a.
set(VANTOR_CONFIG_EXTRA [=[
if(MSVC AND TARGET vantorlib::vantorlib)
  get_filename_component(_vantorlib_prefix "${CMAKE_CURRENT_LIST_DIR}/../../.." ABSOLUTE)
  get_target_property(_vantorlib_configs vantorlib::vantorlib IMPORTED_CONFIGURATIONS)
  foreach(_c IN LISTS _vantorlib_configs)
    set_property(TARGET vantorlib::vantorlib PROPERTY IMPORTED_IMPLIB_${_c} "${_vantorlib_prefix}/lib/vantorlib.lib")
  endforeach()
  set_property(TARGET vantorlib::vantorlib PROPERTY IMPORTED_IMPLIB "${_vantorlib_prefix}/lib/vantorlib.lib")
endif()
]=])
configure_package_config_file(cmake/vantorlibConfig.cmake.in
  ${CMAKE_CURRENT_BINARY_DIR}/vantorlibConfig.cmake
  INSTALL_DESTINATION lib/cmake/vantorlib)
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/vantorlibConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/vantorlibConfig.cmake
  ${CMAKE_CURRENT_BINARY_DIR}/vantorlibConfigVersion.cmake
  DESTINATION lib/cmake/vantorlib COMPONENT development)

set(_doc share/doc/vantorlib)
install(FILES README.md CHANGELOG.md cmake/debian/copyright DESTINATION ${_doc} COMPONENT docs)
install(DIRECTORY docs/ DESTINATION ${_doc}/docs COMPONENT docs)
if(VANTOR_WINDOWS_DEPS AND EXISTS ${VANTOR_WINDOWS_DEPS}/share/licenses)
  # OpenSSL, libcurl, zlib, fmt, SimpleIni, Boost, CLI11, nlohmann-json, the
  # GCC runtime (its library exception) and mingw-w64's winpthreads.
  install(DIRECTORY ${VANTOR_WINDOWS_DEPS}/share/licenses/ DESTINATION ${_doc}/licenses COMPONENT docs)
  install(FILES ${VANTOR_WINDOWS_DEPS}/versions.txt DESTINATION ${_doc}/licenses COMPONENT docs
    RENAME dependency-versions.txt)
else()
  message(WARNING "VANTOR_WINDOWS_DEPS has no share/licenses: the package would lack the dependencies' licences")
endif()

set(CPACK_GENERATOR ZIP)
set(CPACK_PACKAGE_NAME vantorlib)
set(CPACK_PACKAGE_VENDOR "vantorlib developers")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_FILE_NAME vantorlib-${PROJECT_VERSION}-win64)
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/packages)
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY OFF)
set(CPACK_ARCHIVE_COMPONENT_INSTALL OFF)
set(CPACK_COMPONENTS_ALL runtime development tools debug docs)
include(CPack)
