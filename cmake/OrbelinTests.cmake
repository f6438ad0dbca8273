# One GoogleTest executable per layer; each case becomes its own CTest test with a label and a timeout.
#   orbelin_add_test(NAME utils_tests LABEL unit SOURCES a_test.cpp ... LIBS utils [DISPLAY_CASES regex]
#                    [PRIVATE_BUS])
# Every gui executable, and any other with DISPLAY_CASES (the cases that show windows), runs on an
# X server of its own (tests/support/PrivateDisplay.cpp), so its cases run in parallel without taking
# each other's keyboard focus. The end-to-end executables (those that link the end-to-end launcher
# or live in tests/e2e) start the program against one stand-in backend on a port fixed at build
# time: their cases hold one lock, and they use the display they were given, as the program does.
# Every test executable runs with a home and XDG folders of its own (tests/support/PrivateHome.cpp).
# Every gui executable, and any other that says PRIVATE_BUS, runs on a D-Bus bus of its own that
# starts no services (tests/support/PrivateBus.cpp): a case that owns or calls a bus name needs it.
# Without their debug information the test executables compile about a fifth faster (the libraries
# under test keep theirs). The sanitizer build keeps it: its reports name the test's lines.
option(ORBELIN_TEST_DEBUG_INFO "Compile the test executables with the build type's debug information" ON)
# A test class derives from its fixture in an unnamed namespace, which g++ reports once the source
# is included by its batch of a unity build.
function(orbelin_test_compile_options target)
  if(NOT ORBELIN_TEST_DEBUG_INFO)
    target_compile_options(${target} PRIVATE -g0)
  endif()
  if(ORBELIN_UNITY_BUILD)
    target_compile_options(${target} PRIVATE -Wno-subobject-linkage)
  endif()
endfunction()

# TIMEOUT is the time a case may take on an idle machine. On a busy one a case runs longer, and so
# do its waits: the case's own bound and each wait's follow the machine's pace
# (tests/support/CaseBound.cpp and Deadline.h) and end before CTest's timeout, which allows this many
# times TIMEOUT and so only ends a process that cannot run at all.
set(ORBELIN_TEST_LOAD_ALLOWANCE 8 CACHE STRING "How many times its idle TIMEOUT CTest allows a test case")

# The CTest timeout for a test registered by hand, which has no bound of its own that follows the
# machine: its idle time, with the same allowance.
function(orbelin_load_allowed_timeout var idle)
  math(EXPR allowed "${idle} * ${ORBELIN_TEST_LOAD_ALLOWANCE}")
  set(${var} ${allowed} PARENT_SCOPE)
endfunction()

function(orbelin_add_test)
  cmake_parse_arguments(T "PRIVATE_BUS" "NAME;LABEL;TIMEOUT;DISPLAY_CASES" "SOURCES;LIBS" ${ARGN})
  if(NOT T_LABEL)
    set(T_LABEL unit)
  endif()
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 60)
  endif()
  add_executable(${T_NAME} ${T_SOURCES})
  orbelin_warnings(${T_NAME})
  orbelin_test_compile_options(${T_NAME})
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} platform::env orbelin_test_support orbelin_test_private_home
                        orbelin_test_case_bound
                        GTest::gmock GTest::gtest_main)
  if(TARGET orbelin_pch_test)
    target_precompile_headers(${T_NAME} REUSE_FROM orbelin_pch_test)
  endif()
  if(T_LABEL STREQUAL "gui" OR T_PRIVATE_BUS)
    target_link_libraries(${T_NAME} PRIVATE orbelin_test_private_bus)
  endif()
  set(end_to_end OFF)
  if("orbelin_e2e_launcher" IN_LIST T_LIBS OR CMAKE_CURRENT_SOURCE_DIR MATCHES "/tests/e2e$")
    set(end_to_end ON)
  endif()
  if((T_LABEL STREQUAL "gui" OR T_DISPLAY_CASES) AND NOT end_to_end)
    target_link_libraries(${T_NAME} PRIVATE orbelin_test_private_display)
  endif()
  target_compile_definitions(${T_NAME} PRIVATE
    ORBELIN_TEST_DATA_DIR="${PROJECT_SOURCE_DIR}/tests/data"
    ORBELIN_BINARY_DIR="${PROJECT_BINARY_DIR}")
  math(EXPR allowed "${T_TIMEOUT} * ${ORBELIN_TEST_LOAD_ALLOWANCE}")
  gtest_discover_tests(${T_NAME}
    DISCOVERY_TIMEOUT 60
    NO_PRETTY_VALUES
    PROPERTIES LABELS ${T_LABEL} TIMEOUT ${allowed})
  # Both bounds reach the case; read by CTest after the discovered cases, as the lock file below.
  set(bounds_file ${CMAKE_CURRENT_BINARY_DIR}/${T_NAME}_bounds.cmake)
  file(WRITE ${bounds_file}
    "foreach(test IN LISTS ${T_NAME}_TESTS)\n"
    "  set_tests_properties(\${test} PROPERTIES ENVIRONMENT "
    "\"ORBELIN_TEST_IDLE_TIMEOUT=${T_TIMEOUT};ORBELIN_TEST_TIMEOUT=${allowed}\")\n"
    "endforeach()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${bounds_file})
  if(end_to_end)
    # Read by CTest after the discovered cases, whose names it then knows. The cases that hold the
    # lock run one after another, so CTest starts them first (a higher cost), the longest first,
    # while the other cases share the remaining jobs.
    set(lock_file ${CMAKE_CURRENT_BINARY_DIR}/${T_NAME}_backend_lock.cmake)
    file(WRITE ${lock_file}
      "foreach(test IN LISTS ${T_NAME}_TESTS)\n"
      "  set_tests_properties(\${test} PROPERTIES RESOURCE_LOCK orbelin_e2e_backend COST ${T_TIMEOUT})\n"
      "endforeach()\n")
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${lock_file})
  endif()
  set_property(GLOBAL APPEND PROPERTY ORBELIN_TESTS_${T_LABEL} ${T_NAME})
endfunction()

# The environment of the clock tests. Monotonic clocks stay real: libstdc++'s timed waits on them
# reach the kernel unconverted. Stat stays real too: libfaketime 0.9.10 guards each faked stat()
# with a semaphore that its destructor unmaps while the process's other threads still run, so a
# test process whose threads stat files at exit crashes, or leaves the semaphore taken for every
# later process under the same faketime (tests/support/faketime shows it without our code).
set(ORBELIN_CLOCK_TEST_ENVIRONMENT "FAKETIME_DONT_FAKE_MONOTONIC=1;NO_FAKE_STAT=1")

# Runs the cases of a test executable that FILTER names (a GoogleTest filter) once more as one test,
# with the system clock (libfaketime) started just before a local midnight that ends a day, a month
# and a year, in a zone east of UTC whose midnight falls in the UTC evening: a case whose clock
# follows the real time instead of an instant it chose fails there, whatever the hour of the run.
#   orbelin_add_clock_test(TARGET app_core_tests FILTER "Engine*.*")
# Not in the sanitizer build: its runtime must be loaded before libfaketime.
function(orbelin_add_clock_test)
  cmake_parse_arguments(C "" "TARGET;FILTER" "" ${ARGN})
  if(ORBELIN_SANITIZE)
    return()
  endif()
  find_program(ORBELIN_FAKETIME faketime)
  if(NOT ORBELIN_FAKETIME)
    message(FATAL_ERROR "faketime is needed by the clock tests (scripts/setup installs it)")
  endif()
  add_test(NAME ${C_TARGET}.BeforeLocalMidnight
    COMMAND ${ORBELIN_FAKETIME} "2026-12-31 18:15:00 UTC" $<TARGET_FILE:${C_TARGET}> --gtest_filter=${C_FILTER})
  orbelin_load_allowed_timeout(allowed 120)
  set_tests_properties(${C_TARGET}.BeforeLocalMidnight PROPERTIES
    LABELS unit TIMEOUT ${allowed}
    ENVIRONMENT "TZ=Asia/Kolkata;${ORBELIN_CLOCK_TEST_ENVIRONMENT}")
endfunction()

# For a test that runs no executable of ours (a browser driven by node): the environment that gives
# it a home and XDG folders of its own in the build tree, in `var`, as ENVIRONMENT takes it.
function(orbelin_private_home_environment var name)
  set(home ${CMAKE_CURRENT_BINARY_DIR}/homes/${name})
  file(MAKE_DIRECTORY ${home}/run)
  file(CHMOD ${home}/run DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)
  set(${var} "HOME=${home}" "XDG_CONFIG_HOME=${home}/.config" "XDG_DATA_HOME=${home}/.local/share"
      "XDG_STATE_HOME=${home}/.local/state" "XDG_CACHE_HOME=${home}/.cache" "XDG_RUNTIME_DIR=${home}/run"
      PARENT_SCOPE)
endfunction()
