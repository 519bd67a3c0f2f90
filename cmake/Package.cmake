# The CMake package "Zelk" for outside programs (tools, tests written apart,
# plug-ins): find_package(Zelk) over an install or over this build tree, then
# link Zelk::zelk_all (every library in link order) or single libraries as
# Zelk::<module>. The package is made once the top CMakeLists.txt has been
# read, so that every module is in it wherever it is declared.
include(CMakePackageConfigHelpers)

function(zelk_export_package)
  get_property(zelk_modules GLOBAL PROPERTY ZELK_MODULES)
  get_property(zelk_module_folders GLOBAL PROPERTY ZELK_MODULE_FOLDERS)

  add_library(zelk_all INTERFACE)
  target_link_libraries(zelk_all INTERFACE ${zelk_modules})

  install(TARGETS ${zelk_modules} zelk_all EXPORT ZelkTargets
          ARCHIVE DESTINATION lib
          INCLUDES DESTINATION include/zelk)
  foreach(folder IN LISTS zelk_module_folders)
    file(GLOB headers CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/${folder}/*.h)
    install(FILES ${headers} DESTINATION include/zelk/${folder})
  endforeach()
  install(EXPORT ZelkTargets NAMESPACE Zelk:: DESTINATION lib/cmake/Zelk)

  write_basic_package_version_file(${PROJECT_BINARY_DIR}/ZelkConfigVersion.cmake
                                   COMPATIBILITY SameMajorVersion)

  # The build tree's package reads the dependency look-ups from the sources.
  set(ZELK_DEPENDENCIES_FILE ${PROJECT_SOURCE_DIR}/cmake/Dependencies.cmake)
  configure_file(${PROJECT_SOURCE_DIR}/cmake/ZelkConfig.cmake.in ${PROJECT_BINARY_DIR}/ZelkConfig.cmake @ONLY)
  export(EXPORT ZelkTargets NAMESPACE Zelk:: FILE ${PROJECT_BINARY_DIR}/ZelkTargets.cmake)

  # The installed package carries its own copy.
  set(ZELK_DEPENDENCIES_FILE "\${CMAKE_CURRENT_LIST_DIR}/ZelkDependencies.cmake")
  configure_file(${PROJECT_SOURCE_DIR}/cmake/ZelkConfig.cmake.in
                 ${PROJECT_BINARY_DIR}/package/ZelkConfig.cmake @ONLY)
  install(FILES ${PROJECT_BINARY_DIR}/package/ZelkConfig.cmake ${PROJECT_BINARY_DIR}/ZelkConfigVersion.cmake
          DESTINATION lib/cmake/Zelk)
  install(FILES ${PROJECT_SOURCE_DIR}/cmake/Dependencies.cmake DESTINATION lib/cmake/Zelk
          RENAME ZelkDependencies.cmake)
endfunction()

cmake_language(DEFER DIRECTORY ${PROJECT_SOURCE_DIR} CALL zelk_export_package)
