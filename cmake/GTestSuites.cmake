# cmake -D PROGRAM=<name> -D EXE=<test program> -D OUT=<file> -P GTestSuites.cmake
#
# Writes one ctest test per Google Test suite of a test program. A suite's
# tests run in one process: they share what their suite makes once (the GDAL
# files, the generated passes), and a thousand process starts with their
# scratch homes and Qt set-ups cost more than twice the CPU time of the tests
# themselves (measured).
execute_process(COMMAND ${CMAKE_COMMAND} -E env QT_QPA_PLATFORM=offscreen "${EXE}" --gtest_list_tests
                OUTPUT_VARIABLE listing ERROR_VARIABLE errors RESULT_VARIABLE rc TIMEOUT 60)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${EXE} --gtest_list_tests failed (${rc}): ${errors}")
endif()
string(REPLACE ";" "," listing "${listing}")
string(REPLACE "\n" ";" lines "${listing}")
set(content "")
foreach(line IN LISTS lines)
  # A suite's line is its name and a dot, perhaps followed by a comment
  # ("  # TypeParam = ..."); its tests' lines start with blanks.
  if(line MATCHES "^([^ #][^ ]*)\\.( .*)?$")
    set(suite "${CMAKE_MATCH_1}")
    set(test "${PROGRAM}/${suite}")
    string(APPEND content
      "add_test([==[${test}]==] [==[${EXE}]==] [==[--gtest_filter=${suite}.*]==])\n"
      "set_tests_properties([==[${test}]==] PROPERTIES ENVIRONMENT [==[QT_QPA_PLATFORM=offscreen;PYTHON=/usr/bin/python3]==])\n")
  endif()
endforeach()
file(WRITE "${OUT}" "${content}")
