# zelk_module(<target> <folder> DEPS <libs...>)
# One static library per folder, made of the folder's own .cpp files (not its
# sub-folders). A folder without sources yet becomes an interface library so
# that the dependency graph can be declared ahead of the code.
function(zelk_module target folder)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS
       ${PROJECT_SOURCE_DIR}/${folder}/*.cpp ${PROJECT_SOURCE_DIR}/${folder}/*.c)
  # Headers are included by their folder ("core/Path.h"): the source tree in a
  # build, include/zelk in an installed package.
  set(includes $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}> $<INSTALL_INTERFACE:include/zelk>)
  if(sources)
    add_library(${target} STATIC ${sources})
    target_include_directories(${target} PUBLIC ${includes})
    target_link_libraries(${target} PUBLIC ${ARG_DEPS})
    target_compile_features(${target} PUBLIC cxx_std_20)
  else()
    add_library(${target} INTERFACE)
    target_include_directories(${target} INTERFACE ${includes})
    target_link_libraries(${target} INTERFACE ${ARG_DEPS})
    target_compile_features(${target} INTERFACE cxx_std_20)
  endif()
  # A library built with sanitizers needs them where a program is linked,
  # an outside one too.
  if(ZELK_SANITIZE)
    target_link_options(${target} INTERFACE -fsanitize=${ZELK_SANITIZE})
  endif()
  # Every module is part of the exported package (cmake/Package.cmake).
  set_property(GLOBAL APPEND PROPERTY ZELK_MODULES ${target})
  set_property(GLOBAL APPEND PROPERTY ZELK_MODULE_FOLDERS ${folder})
endfunction()
