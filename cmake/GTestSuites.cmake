# cmake -D PROGRAM=<name> -D EXE=<test program> -D OUT=<file> [-D EACH=<suite>,...] -P GTestSuites.cmake
#
# Writes one ctest test per Google Test suite of a test program. A suite's
# tests run in one process: they share what their suite makes once (the GDAL
# files, the generated passes), and a thousand process starts with their
# scratch homes and Qt set-ups cost more than twice the CPU time of the tests
# themselves (measured).
# The suites EACH names, whose tests take minutes each under the sanitizers,
# get one ctest test per test instead: each has its own timeout and result,
# and they spread over the processors.
cmake_policy(SET CMP0057 NEW)
execute_process(COMMAND ${CMAKE_COMMAND} -E env QT_QPA_PLATFORM=offscreen "${EXE}" --gtest_list_tests
                OUTPUT_VARIABLE listing ERROR_VARIABLE errors RESULT_VARIABLE rc TIMEOUT 60)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${EXE} --gtest_list_tests failed (${rc}): ${errors}")
endif()
string(REPLACE ";" "," listing "${listing}")
string(REPLACE "\n" ";" lines "${listing}")
string(REPLACE "," ";" each "${EACH}")
set(content "")
set(found "")
macro(add_entry test filter)
  string(APPEND content
    "add_test([==[${PROGRAM}/${test}]==] [==[${EXE}]==] [==[--gtest_filter=${filter}]==])\n"
    "set_tests_properties([==[${PROGRAM}/${test}]==] PROPERTIES ENVIRONMENT [==[QT_QPA_PLATFORM=offscreen;PYTHON=/usr/bin/python3]==])\n")
endmacro()
foreach(line IN LISTS lines)
  # A suite's line is its name and a dot, perhaps followed by a comment
  # ("  # TypeParam = ..."); its tests' lines start with blanks.
  if(line MATCHES "^([^ #][^ ]*)\\.( .*)?$")
    set(suite "${CMAKE_MATCH_1}")
    if(suite IN_LIST each)
      list(APPEND found "${suite}")
    else()
      add_entry("${suite}" "${suite}.*")
    endif()
  elseif(line MATCHES "^  ([^ ]+)" AND suite IN_LIST each)
    set(name "${CMAKE_MATCH_1}")
    if(NOT name MATCHES "^DISABLED_")
      add_entry("${suite}.${name}" "${suite}.${name}")
    endif()
  endif()
endforeach()
# A suite renamed or gone would otherwise run as one entry again unnoticed.
foreach(suite IN LISTS each)
  if(NOT suite IN_LIST found)
    message(FATAL_ERROR "${EXE} has no suite ${suite} to run test by test")
  endif()
endforeach()
file(WRITE "${OUT}" "${content}")
