# zelk_pch(<target> STD|GUI|TEST|GUI_TEST)
# Precompiles the headers that most of the target's sources include. The
# libraries compile with the same options, so one precompiled header of each
# of their kinds (STD, GUI) serves them all, built in a library of its own.
# Clang refuses a precompiled header whose optimisation, position independence
# or sanitizers differ from the target's, or whose macros have other values:
# the libraries are all position independent, as Qt's already made most.
function(zelk_pch target kind)
  if(NOT ZELK_PCH)
    return()
  endif()
  set(header_STD StdPch.h)
  set(header_GUI GuiPch.h)
  set(header_TEST TestPch.h)
  set(header_GUI_TEST GuiTestPch.h)
  set(header ${PROJECT_SOURCE_DIR}/cmake/pch/${header_${kind}})
  if(NOT kind MATCHES "^(STD|GUI)$")
    target_precompile_headers(${target} PRIVATE ${header})
    return()
  endif()
  set(host zelk_pch_${kind})
  if(NOT TARGET ${host})
    set(empty "${PROJECT_BINARY_DIR}/${host}.cpp")
    file(WRITE "${empty}" "")
    add_library(${host} OBJECT "${empty}")
    set_target_properties(${host} PROPERTIES AUTOMOC OFF POSITION_INDEPENDENT_CODE ON)
    if(kind STREQUAL "GUI")
      target_link_libraries(${host} PRIVATE Qt6::Widgets)
    endif()
    target_precompile_headers(${host} PRIVATE ${header})
  endif()
  # A program is otherwise built position independent as an executable
  # (-fPIE), which Clang counts as a difference.
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "EXECUTABLE")
    target_compile_options(${target} PRIVATE -fPIC)
  else()
    set_target_properties(${target} PROPERTIES POSITION_INDEPENDENT_CODE ON)
  endif()
  target_precompile_headers(${target} REUSE_FROM ${host})
endfunction()

# zelk_units(<target> <size>)
# Compiles the target's files in units of <size> files (1: each on its own).
# GCC takes the files included in a unit for headers, and a class of a header
# (a test) derived from a class of the anonymous namespace (its fixture) for a
# clash between programs; these files are no headers.
function(zelk_units target size)
  if(size GREATER 1)
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${size})
    if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
      target_compile_options(${target} PRIVATE -Wno-subobject-linkage)
    endif()
  endif()
endfunction()

# zelk_alone_units(<target> <sources>)
# The files of cmake/UnitAlone.cmake clash with a neighbour, not with every
# other: each group of zelk_unit_alone_groups, files that share no file-scope
# name, compiles as one unit of its own, which parses their headers once.
# With ZELK_LIB_UNIT_SIZE=1 every file still compiles on its own.
function(zelk_alone_units target sources)
  if(NOT ZELK_LIB_UNIT_SIZE GREATER 1)
    return()
  endif()
  set(number 0)
  foreach(group IN LISTS zelk_unit_alone_groups)
    string(REPLACE " " ";" files "${group}")
    set(members "")
    foreach(file IN LISTS files)
      if("${PROJECT_SOURCE_DIR}/${file}" IN_LIST sources)
        list(APPEND members "${PROJECT_SOURCE_DIR}/${file}")
      endif()
    endforeach()
    list(LENGTH members count)
    if(count LESS 2)
      continue()
    endif()
    set(text "/* Files of cmake/UnitAlone.cmake that share no file-scope name. */\n")
    foreach(member IN LISTS members)
      string(APPEND text "#include \"${member}\"\n")
    endforeach()
    set(unit "${CMAKE_CURRENT_BINARY_DIR}/${target}_alone/unit_${number}.cpp")
    # Written only when it changes, so a new configuration rebuilds nothing.
    file(CONFIGURE OUTPUT "${unit}" CONTENT "${text}")
    target_sources(${target} PRIVATE "${unit}")
    set_source_files_properties("${unit}" PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
    set_source_files_properties(${members} PROPERTIES HEADER_FILE_ONLY ON)
    math(EXPR number "${number} + 1")
  endforeach()
endfunction()

# zelk_module(<target> <folder> [GUI] DEPS <libs...>)
# One static library per folder, made of the folder's own .cpp files (not its
# sub-folders). A folder without sources yet becomes an interface library so
# that the dependency graph can be declared ahead of the code. GUI marks the
# window folders, whose precompiled headers hold Qt Widgets too.
function(zelk_module target folder)
  cmake_parse_arguments(ARG "GUI" "" "DEPS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS
       ${PROJECT_SOURCE_DIR}/${folder}/*.cpp ${PROJECT_SOURCE_DIR}/${folder}/*.c)
  # Headers are included by their folder ("core/Path.h"): the source tree in a
  # build, include/zelk in an installed package.
  set(includes $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}> $<INSTALL_INTERFACE:include/zelk>)
  if(sources)
    add_library(${target} STATIC ${sources})
    # Most of a library file's compile time goes to the headers it shares with
    # the folder's other files (Qt's above all): compiled in units of several
    # files, the libraries build in about a third of the CPU time. The files
    # of cmake/UnitAlone.cmake keep file-scope names that clash with a
    # neighbour's and compile on their own; ZELK_LIB_UNIT_SIZE=1 compiles every
    # file on its own, which shows a missing include.
    zelk_units(${target} ${ZELK_LIB_UNIT_SIZE})
    zelk_alone_units(${target} "${sources}")
    target_include_directories(${target} PUBLIC ${includes})
    target_link_libraries(${target} PUBLIC ${ARG_DEPS})
    target_compile_features(${target} PUBLIC cxx_std_20)
    if(ARG_GUI)
      zelk_pch(${target} GUI)
      target_compile_options(${target} PRIVATE ${ZELK_NO_UBSAN_OPTIONS})
    else()
      zelk_pch(${target} STD)
    endif()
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
