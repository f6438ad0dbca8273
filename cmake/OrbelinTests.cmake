# One GoogleTest executable per layer; each case becomes its own CTest test with a label and a timeout.
#   orbelin_add_test(NAME utils_tests LABEL unit SOURCES a_test.cpp ... LIBS utils)
function(orbelin_add_test)
  cmake_parse_arguments(T "" "NAME;LABEL;TIMEOUT" "SOURCES;LIBS" ${ARGN})
  if(NOT T_LABEL)
    set(T_LABEL unit)
  endif()
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 60)
  endif()
  add_executable(${T_NAME} ${T_SOURCES})
  orbelin_warnings(${T_NAME})
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} orbelin_test_support GTest::gmock GTest::gtest_main)
  target_compile_definitions(${T_NAME} PRIVATE
    ORBELIN_TEST_DATA_DIR="${PROJECT_SOURCE_DIR}/tests/data"
    ORBELIN_BINARY_DIR="${PROJECT_BINARY_DIR}")
  gtest_discover_tests(${T_NAME}
    DISCOVERY_TIMEOUT 60
    NO_PRETTY_VALUES
    PROPERTIES LABELS ${T_LABEL} TIMEOUT ${T_TIMEOUT})
  set_property(GLOBAL APPEND PROPERTY ORBELIN_TESTS_${T_LABEL} ${T_NAME})
endfunction()
