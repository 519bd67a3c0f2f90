# Configures, builds and runs the outside driver against a build tree's
# package. -DZELK_DIR=<build tree> -DDRIVER_SOURCE=<folder> -DDRIVER_BINARY=<folder>
file(REMOVE_RECURSE ${DRIVER_BINARY})
# A sanitized build tree's libraries need the sanitizer runtime in the driver too.
set(sanitize_flags "")
if(DRIVER_SANITIZE)
  set(sanitize_flags "-fsanitize=${DRIVER_SANITIZE}")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} -S ${DRIVER_SOURCE} -B ${DRIVER_BINARY} -G Ninja
                        -DZelk_DIR=${ZELK_DIR} -DCMAKE_BUILD_TYPE=RelWithDebInfo
                        "-DCMAKE_CXX_FLAGS=${sanitize_flags}" "-DCMAKE_EXE_LINKER_FLAGS=${sanitize_flags}"
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "configuring the driver failed:\n${out}")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} --build ${DRIVER_BINARY}
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "building the driver failed:\n${out}")
endif()
execute_process(COMMAND ${DRIVER_BINARY}/driver RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(NOT rc EQUAL 0 OR NOT out MATCHES "^Tabular 5[0-9]\n$")
  message(FATAL_ERROR "the driver answered ${rc}: ${out}")
endif()
