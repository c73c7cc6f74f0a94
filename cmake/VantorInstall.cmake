include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

# Install components, one Debian package each (cmake/VantorPackage.cmake):
# runtime (the shared library), development (header, .so link, pkg-config
# and CMake files), tools (the vantor command).
install(TARGETS vantorlib EXPORT vantorlibTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
    PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ
    COMPONENT runtime NAMELINK_COMPONENT development
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(FILES include/vantorlib.h include/vantorlib_counters.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}
  COMPONENT development)
install(EXPORT vantorlibTargets NAMESPACE vantorlib:: DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/vantorlib
  COMPONENT development)
configure_package_config_file(cmake/vantorlibConfig.cmake.in
  ${CMAKE_CURRENT_BINARY_DIR}/vantorlibConfig.cmake
  INSTALL_DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/vantorlib)
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/vantorlibConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/vantorlibConfig.cmake
  ${CMAKE_CURRENT_BINARY_DIR}/vantorlibConfigVersion.cmake
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/vantorlib COMPONENT development)
# The .pc file names its prefix plainly, as Debian's own do (prefix=/usr,
# the rest ${prefix}-based). The prefix is the one of the install that writes
# it (CPack's /usr, or cmake --install --prefix DIR), so it is made then.
set(VANTOR_PC_PREFIX "@VANTOR_PC_PREFIX@")
configure_file(cmake/vantorlib.pc.in ${CMAKE_CURRENT_BINARY_DIR}/vantorlib.pc.in @ONLY)
install(CODE "set(VANTOR_PC_PREFIX \"\${CMAKE_INSTALL_PREFIX}\")
  configure_file(\"${CMAKE_CURRENT_BINARY_DIR}/vantorlib.pc.in\"
    \"${CMAKE_CURRENT_BINARY_DIR}/pkgconfig/vantorlib.pc\" @ONLY)" COMPONENT development)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/pkgconfig/vantorlib.pc
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT development)
# The pages of docs/ for those who build hosts, with the example program.
install(DIRECTORY docs/ DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/libvantorlib-dev
  COMPONENT development
  FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ
  FILES_MATCHING PATTERN "*.md" PATTERN "CODE_STYLE.md" EXCLUDE)
install(FILES docs/example.c DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/libvantorlib-dev/examples
  PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ COMPONENT development)
if(TARGET vantor)
  install(TARGETS vantor RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT tools)
endif()
