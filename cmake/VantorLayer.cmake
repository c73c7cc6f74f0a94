# vantor_layer(NAME DEP...) makes the static library vt_NAME from src/NAME/*.cpp.
function(vantor_layer name)
  file(GLOB_RECURSE _srcs CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/src/${name}/*.cpp)
  if(name STREQUAL "api")
    list(FILTER _srcs EXCLUDE REGEX "library_entry\\.cpp$")
  endif()
  # The platform layer: the portable sources and those of the target's OS
  # (src/platform/posix/ or src/platform/win32/), behind one set of headers.
  if(WIN32)
    list(FILTER _srcs EXCLUDE REGEX "/src/${name}/posix/")
  else()
    list(FILTER _srcs EXCLUDE REGEX "/src/${name}/win32/")
  endif()
  set(_deps)
  foreach(d IN LISTS ARGN)
    list(APPEND _deps vt_${d})
  endforeach()
  if(NOT _srcs)
    # A layer without sources yet still exists, so the graph stays whole.
    set(_srcs ${CMAKE_BINARY_DIR}/empty_${name}.cpp)
    file(WRITE ${_srcs} "")
  endif()
  add_library(vt_${name} STATIC ${_srcs})
  target_include_directories(vt_${name} PUBLIC ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/include)
  target_link_libraries(vt_${name} PUBLIC ${_deps})
endfunction()

# vantor_unit_tests(LAYER) builds tests/unit/LAYER/*.cpp into one executable.
function(vantor_unit_tests layer)
  file(GLOB _srcs CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/tests/unit/${layer}/*.cpp)
  if(NOT _srcs)
    return()
  endif()
  add_executable(unit_${layer} ${_srcs})
  target_link_libraries(unit_${layer} PRIVATE vt_${layer} vt_test_support GTest::gtest_main GTest::gmock)
  # NO_PRETTY_VALUES: a value-parameterised test is named by its case name
  # alone, not by the bytes of its parameter.
  gtest_discover_tests(unit_${layer} DISCOVERY_TIMEOUT 60 NO_PRETTY_VALUES PROPERTIES TIMEOUT 300)
endfunction()
