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
# The .pc file finds its prefix from where it is installed, so a relocated
# install (cmake --install --prefix DIR) works without --define-prefix.
file(RELATIVE_PATH VANTOR_PC_TO_PREFIX "/root/${CMAKE_INSTALL_LIBDIR}/pkgconfig" "/root")
configure_file(cmake/vantorlib.pc.in ${CMAKE_CURRENT_BINARY_DIR}/vantorlib.pc @ONLY)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/vantorlib.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig
  COMPONENT development)
if(TARGET vantor)
  install(TARGETS vantor RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT tools)
endif()
