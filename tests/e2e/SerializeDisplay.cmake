# Included by CTest after the discovered cases: those of every end-to-end executable (e2e_*tests)
# share the display with the other gui tests and the backend's fixed port with each other.
get_cmake_property(variables VARIABLES)
foreach(variable IN LISTS variables)
  if(variable MATCHES "^e2e_(.+_)?tests_TESTS$" AND ${variable})
    set_tests_properties(${${variable}} PROPERTIES RESOURCE_LOCK orbelin_display_focus)
  endif()
endforeach()
