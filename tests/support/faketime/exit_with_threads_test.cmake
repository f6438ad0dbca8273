# Runs PROBE RUNS times under faketime with the clock tests' environment: every run must end well
# and in time. Without NO_FAKE_STAT one run in ten or more crashes at exit.
separate_arguments(environment NATIVE_COMMAND "${ENVIRONMENT}")
set(failures 0)
foreach(run RANGE 1 ${RUNS})
  execute_process(
    COMMAND ${CMAKE_COMMAND} -E env ${environment} ${FAKETIME} "2026-12-31 18:15:00 UTC" ${PROBE}
    RESULT_VARIABLE result TIMEOUT 10 OUTPUT_QUIET ERROR_QUIET)
  if(NOT result EQUAL 0)
    math(EXPR failures "${failures} + 1")
  endif()
endforeach()
if(failures GREATER 0)
  message(FATAL_ERROR "${failures} of ${RUNS} processes with threads crashed or hung at exit under faketime")
endif()
