# cmake -D PROGRAM=<name> -D EXE=<test program> -D OUT=<file> [-D EACH=<suite>,...]
#       [-D LONG=<suite>,...] -P GTestSuites.cmake
#
# Writes one ctest test per Google Test suite of a test program. A suite's
# tests run in one process: they share what their suite makes once (the GDAL
# files, the generated passes), and a thousand process starts with their
# scratch homes and Qt set-ups cost more than twice the CPU time of the tests
# themselves (measured).
# The suites EACH names, whose tests take minutes each under the sanitizers,
# get one ctest test per test instead: each has its own timeout and result,
# and they spread over the processors. The entries of the suites and tests
# (Suite.Test, of a suite EACH names) LONG names are given a cost that makes
# ctest start them first.
cmake_policy(SET CMP0057 NEW)
execute_process(COMMAND ${CMAKE_COMMAND} -E env QT_QPA_PLATFORM=offscreen "${EXE}" --gtest_list_tests
                OUTPUT_VARIABLE listing ERROR_VARIABLE errors RESULT_VARIABLE rc TIMEOUT 60)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${EXE} --gtest_list_tests failed (${rc}): ${errors}")
endif()
string(REPLACE ";" "," listing "${listing}")
string(REPLACE "\n" ";" lines "${listing}")
string(REPLACE "," ";" each "${EACH}")
string(REPLACE "," ";" long "${LONG}")
set(content "")
set(found "")
set(started_first "")
macro(add_entry test filter)
  string(APPEND content
    "add_test([==[${PROGRAM}/${test}]==] [==[${EXE}]==] [==[--gtest_filter=${filter}]==])\n"
    "set_tests_properties([==[${PROGRAM}/${test}]==] PROPERTIES ENVIRONMENT [==[QT_QPA_PLATFORM=offscreen;PYTHON=/usr/bin/python3]==])\n")
  if(suite IN_LIST long OR "${test}" IN_LIST long)
    string(APPEND content "set_tests_properties([==[${PROGRAM}/${test}]==] PROPERTIES COST 1000)\n")
    list(APPEND started_first "${suite}" "${test}")
  endif()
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
# A suite renamed or gone would otherwise run as one entry again, or among the
# last, unnoticed.
foreach(item IN LISTS long)
  if(NOT item IN_LIST started_first)
    message(FATAL_ERROR "${EXE} has no suite or test ${item} to start first")
  endif()
endforeach()
foreach(suite IN LISTS each)
  if(NOT suite IN_LIST found)
    message(FATAL_ERROR "${EXE} has no suite ${suite} to run test by test")
  endif()
endforeach()
file(WRITE "${OUT}" "${content}")
