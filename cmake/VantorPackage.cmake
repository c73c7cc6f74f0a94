# Debian packages with CPack (./dev package): libvantorlib1, libvantorlib-dev
# and vantor-tools, stripped, and libvantorlib1-dbg (the debug information of both, as
# /usr/lib/debug/.build-id/*.debug files). Build RelWithDebInfo.
set(VANTOR_DEB_MAINTAINER "vantorlib developers <packages@vantorlib.invalid>")
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME vantorlib)
set(CPACK_PACKAGE_VENDOR "vantorlib developers")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/packages)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL runtime development tools debug)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${VANTOR_DEB_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEBUG OFF)

set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME libvantorlib${PROJECT_VERSION_MAJOR})
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
set(CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_EXTRA ${PROJECT_SOURCE_DIR}/cmake/debian/triggers)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_COMPONENT_RUNTIME_DESCRIPTION
  "client library for the cloud query service\nThe shared library a file-scanning host loads to ask the cloud query service\nabout files and behaviours, through twenty exported C functions.")

set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_NAME libvantorlib-dev)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_DEPENDS "libvantorlib${PROJECT_VERSION_MAJOR} (= ${PROJECT_VERSION})")
set(CPACK_COMPONENT_DEVELOPMENT_DESCRIPTION
  "client library for the cloud query service (development files)\nThe public C header, the .so link, the pkg-config file and the CMake\npackage (find_package(vantorlib)) to build hosts of libvantorlib.")

set(CPACK_DEBIAN_TOOLS_PACKAGE_NAME vantor-tools)
set(CPACK_DEBIAN_TOOLS_PACKAGE_SECTION utils)
# vantor loads the library at run time, so shlibdeps cannot see it.
set(CPACK_DEBIAN_TOOLS_PACKAGE_DEPENDS "libvantorlib${PROJECT_VERSION_MAJOR} (= ${PROJECT_VERSION})")
set(CPACK_COMPONENT_TOOLS_DESCRIPTION
  "command-line host and inspector for libvantorlib\nvantor asks questions, probes the server, composes requests, reads the\nshared-memory counters (also in the Prometheus text format) and checks and\nlists cache files.")

set(CPACK_DEBIAN_DEBUG_PACKAGE_NAME libvantorlib${PROJECT_VERSION_MAJOR}-dbg)
set(CPACK_DEBIAN_DEBUG_PACKAGE_SECTION debug)
set(CPACK_DEBIAN_DEBUG_PACKAGE_DEPENDS "libvantorlib${PROJECT_VERSION_MAJOR} (= ${PROJECT_VERSION})")
set(CPACK_COMPONENT_DEBUG_DESCRIPTION
  "debugging symbols for libvantorlib and vantor\nThe debug information split out of libvantorlib.so.1 and the vantor tool,\nfound by gdb through their build IDs.")
set(_vantor_debug_files "$<TARGET_FILE:vantorlib>")
if(TARGET vantor)
  string(APPEND _vantor_debug_files ";$<TARGET_FILE:vantor>")
endif()
install(CODE "set(VANTOR_DEBUG_FILES \"${_vantor_debug_files}\")" COMPONENT debug)
install(SCRIPT ${PROJECT_SOURCE_DIR}/cmake/VantorDebugInfo.cmake COMPONENT debug)

# Each package's copyright and changelog.
configure_file(${PROJECT_SOURCE_DIR}/cmake/debian/changelog.in ${CMAKE_BINARY_DIR}/debian/changelog @ONLY)
find_program(VANTOR_GZIP gzip REQUIRED)
execute_process(COMMAND ${VANTOR_GZIP} -9nkf ${CMAKE_BINARY_DIR}/debian/changelog)
foreach(component runtime development tools debug)
  string(TOUPPER ${component} _upper)
  install(FILES ${PROJECT_SOURCE_DIR}/cmake/debian/copyright ${CMAKE_BINARY_DIR}/debian/changelog.gz
    DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${CPACK_DEBIAN_${_upper}_PACKAGE_NAME}
    PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ
    COMPONENT ${component})
endforeach()

include(CPack)
