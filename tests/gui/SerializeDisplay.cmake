# Included by CTest after the discovered gui tests: they share one display and its keyboard focus,
# so they must not run at the same time.
if(gui_tests_TESTS)
  set_tests_properties(${gui_tests_TESTS} PROPERTIES RESOURCE_LOCK orbelin_display_focus)
endif()
