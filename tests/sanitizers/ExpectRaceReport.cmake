# Runs PROGRAM under ThreadSanitizer with the suppressions of SUPPRESSIONS and requires its report
# of a data race whose stacks name each function of FRAMES (a list): the suppressions hide no race
# of the program's own code, whatever library makes one of its accesses.
execute_process(COMMAND ${CMAKE_COMMAND} -E env "TSAN_OPTIONS=halt_on_error=1:suppressions=${SUPPRESSIONS}"
                        ${PROGRAM}
                RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(status EQUAL 0 OR NOT err MATCHES "WARNING: ThreadSanitizer: data race")
  message(FATAL_ERROR "no data race reported (status ${status}) with the suppressions ${SUPPRESSIONS}:\n${out}${err}")
endif()
foreach(frame IN LISTS FRAMES)
  string(FIND "${err}" "${frame}" at)
  if(at LESS 0)
    message(FATAL_ERROR "the report does not name ${frame}:\n${err}")
  endif()
endforeach()
message(STATUS "reported as it must be:\n${err}")
