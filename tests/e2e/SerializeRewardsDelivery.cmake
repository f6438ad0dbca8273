# Included by CTest after the discovered cases: they share the display with the other gui tests
# and the backend's fixed port with the other end-to-end cases.
if(e2e_rewards_tests_TESTS)
  set_tests_properties(${e2e_rewards_tests_TESTS} PROPERTIES RESOURCE_LOCK orbelin_display_focus)
endif()
