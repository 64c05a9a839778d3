# Helpers that keep every library and test target alike.

# project_library(<name> SOURCES <files...> [DEPENDS <targets...>])
# Headers are included by their path below Sources/, e.g. "Platform/Concurrency/Task.h". The
# libraries below Sources/ are installed and exported as Quibrant::<name> (cmake/Install.cmake).
function(project_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPENDS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC
    $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}/Sources>
    $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}/Quibrant>)
  set(sources_root "${PROJECT_SOURCE_DIR}/Sources")
  cmake_path(IS_PREFIX sources_root "${CMAKE_CURRENT_SOURCE_DIR}" NORMALIZE below_sources)
  if(below_sources)
    set_property(GLOBAL APPEND PROPERTY QUIBRANT_EXPORTED_LIBRARIES ${name})
  endif()
  target_compile_features(${name} PUBLIC cxx_std_20)
  if(ARG_DEPENDS)
    target_link_libraries(${name} PUBLIC ${ARG_DEPENDS})
  endif()
endfunction()

# project_test(<name> SOURCES <files...> [DEPENDS <targets...>])
# One GoogleTest binary per module; every case becomes one CTest test.
function(project_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPENDS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES}
    ${PROJECT_SOURCE_DIR}/Tests/Support/Files/MissingFixturesNotice.cpp)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/Tests)
  target_link_libraries(${name} PRIVATE ${ARG_DEPENDS} FileTestSupport GTest::gmock GTest::gtest_main)
  target_compile_definitions(${name} PRIVATE
    QUIBRANT_FIXTURES_DIR="${QUIBRANT_FIXTURES_DIR}")
  # Parameterised cases are named by their name generator alone: the printed parameter would put
  # byte dumps (with addresses that change from build to build) into the CTest names.
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 NO_PRETTY_VALUES PROPERTIES TIMEOUT 300)
endfunction()
