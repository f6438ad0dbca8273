# Included by CTest after the discovered cases: the tray menu's cases map a menu with a pointer
# grab on the shared display, which takes the focus from any window another test shows there.
foreach(test IN LISTS app_shell_tests_TESTS)
  if(test MATCHES "^TrayMenuTest\\.")
    set_tests_properties(${test} PROPERTIES RESOURCE_LOCK orbelin_display_focus)
  endif()
endforeach()
