# One GoogleTest executable per layer; each case becomes its own CTest test with a label and a timeout.
#   orbelin_add_test(NAME utils_tests LABEL unit SOURCES a_test.cpp ... LIBS utils [DISPLAY_CASES regex]
#                    [PRIVATE_BUS])
# Cases that show windows share one display and its keyboard focus, so they must not run at the same
# time: every gui case, and the cases of other labels that match DISPLAY_CASES, hold one lock.
# Every gui executable, and any other that says PRIVATE_BUS, runs on a D-Bus bus of its own that
# starts no services (tests/support/PrivateBus.cpp): a case that owns or calls a bus name needs it.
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
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} orbelin_test_support GTest::gmock GTest::gtest_main)
  if(TARGET orbelin_pch_test)
    target_precompile_headers(${T_NAME} REUSE_FROM orbelin_pch_test)
  endif()
  if(T_LABEL STREQUAL "gui" OR T_PRIVATE_BUS)
    target_link_libraries(${T_NAME} PRIVATE orbelin_test_private_bus)
  endif()
  target_compile_definitions(${T_NAME} PRIVATE
    ORBELIN_TEST_DATA_DIR="${PROJECT_SOURCE_DIR}/tests/data"
    ORBELIN_BINARY_DIR="${PROJECT_BINARY_DIR}")
  gtest_discover_tests(${T_NAME}
    DISCOVERY_TIMEOUT 60
    NO_PRETTY_VALUES
    PROPERTIES LABELS ${T_LABEL} TIMEOUT ${T_TIMEOUT})
  if(T_LABEL STREQUAL "gui" AND NOT T_DISPLAY_CASES)
    set(T_DISPLAY_CASES ".")
  endif()
  if(T_DISPLAY_CASES)
    # Read by CTest after the discovered cases, whose names it then knows. The cases that hold the
    # lock run one after another, so CTest starts them first (a higher cost), the longest first,
    # while the other cases share the remaining jobs.
    set(lock_file ${CMAKE_CURRENT_BINARY_DIR}/${T_NAME}_display_lock.cmake)
    file(WRITE ${lock_file}
      "foreach(test IN LISTS ${T_NAME}_TESTS)\n"
      "  if(test MATCHES [==[${T_DISPLAY_CASES}]==])\n"
      "    set_tests_properties(\${test} PROPERTIES RESOURCE_LOCK orbelin_display_focus COST ${T_TIMEOUT})\n"
      "  endif()\n"
      "endforeach()\n")
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${lock_file})
  endif()
  set_property(GLOBAL APPEND PROPERTY ORBELIN_TESTS_${T_LABEL} ${T_NAME})
endfunction()
