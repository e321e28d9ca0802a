# Runs PROGRAM in WORKDIR and compares what it prints with the checked-in EXPECTED file:
# its standard output, then a line "--- standard error ---", then its standard error.
# On a difference the actual output is left beside the expected one's name in WORKDIR.
#   cmake -DPROGRAM=... -DEXPECTED=... -DWORKDIR=... -P compare_output.cmake
file(REMOVE_RECURSE ${WORKDIR})
file(MAKE_DIRECTORY ${WORKDIR})
execute_process(COMMAND ${PROGRAM} WORKING_DIRECTORY ${WORKDIR}
                OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${PROGRAM} exited with ${status}\n${err}")
endif()
set(actual "${out}--- standard error ---\n${err}")
file(READ ${EXPECTED} expected)
if(NOT actual STREQUAL expected)
  get_filename_component(name ${EXPECTED} NAME)
  file(WRITE ${WORKDIR}/${name}.actual "${actual}")
  message(FATAL_ERROR "the output differs from ${EXPECTED}:\n  diff ${EXPECTED} ${WORKDIR}/${name}.actual\n"
                      "(copy the actual output over the expected one when the change is meant)")
endif()
