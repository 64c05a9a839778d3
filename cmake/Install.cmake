# `cmake --install`: the tools (tools/CMakeLists.txt), the application (App/CMakeLists.txt), and
# the engine's libraries with their headers as the CMake package Quibrant, so that another project
# can `find_package(Quibrant)` and link `Quibrant::Telvari` and the libraries below it.
include(CMakePackageConfigHelpers)

get_property(exported_libraries GLOBAL PROPERTY QUIBRANT_EXPORTED_LIBRARIES)
install(TARGETS ${exported_libraries} EXPORT QuibrantTargets
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(DIRECTORY ${PROJECT_SOURCE_DIR}/Sources/
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/Quibrant
  FILES_MATCHING PATTERN "*.h")

set(package_dir ${CMAKE_INSTALL_LIBDIR}/cmake/Quibrant)
install(EXPORT QuibrantTargets NAMESPACE Quibrant:: DESTINATION ${package_dir})
configure_package_config_file(cmake/QuibrantConfig.cmake.in
  ${PROJECT_BINARY_DIR}/QuibrantConfig.cmake INSTALL_DESTINATION ${package_dir})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/QuibrantConfigVersion.cmake
  COMPATIBILITY SameMinorVersion)
install(FILES ${PROJECT_BINARY_DIR}/QuibrantConfig.cmake
  ${PROJECT_BINARY_DIR}/QuibrantConfigVersion.cmake DESTINATION ${package_dir})
install(FILES LICENSE README.md DESTINATION ${CMAKE_INSTALL_DOCDIR})
