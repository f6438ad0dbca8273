# `cmake --install <build> --strip --prefix <P>`: the program, its compute SDK module and crash
# handler, a desktop entry that names the installed program, and the icon. The module is the
# program's own, so it goes to lib/orbelin/, where the program finds it through a run path relative
# to itself: the installed tree runs from wherever it is put.
include(GNUInstallDirs)

if(TARGET orbelin)
  set(ORBELIN_INSTALL_MODULEDIR ${CMAKE_INSTALL_LIBDIR}/orbelin)
  file(RELATIVE_PATH orbelin_bin_to_modules
    ${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR} ${CMAKE_INSTALL_PREFIX}/${ORBELIN_INSTALL_MODULEDIR})
  set_target_properties(orbelin PROPERTIES INSTALL_RPATH "$ORIGIN/${orbelin_bin_to_modules}")
  set(orbelin_desktop_entry "
    set(ORBELIN_DESKTOP_SOURCE \"${PROJECT_SOURCE_DIR}/orbelin.desktop\")
    set(ORBELIN_DESKTOP_STAGED \"${PROJECT_BINARY_DIR}/install-staging/orbelin.desktop\")
    set(ORBELIN_DESKTOP_BINDIR \"${CMAKE_INSTALL_BINDIR}\")
    set(ORBELIN_DESKTOP_DATADIR \"${CMAKE_INSTALL_DATADIR}\")
    include(\"${CMAKE_CURRENT_LIST_DIR}/InstallDesktopEntry.cmake\")")
  # A prefix that the desktop entry cannot name is refused before the first file is copied, not
  # after the programs are in place.
  install(CODE "set(ORBELIN_DESKTOP_CHECK_ONLY ON)${orbelin_desktop_entry}")
  # The crash layer starts the handler that sits beside the program.
  install(TARGETS orbelin crashpad_handler RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  install(TARGETS platform_tolvane LIBRARY DESTINATION ${ORBELIN_INSTALL_MODULEDIR})
  install(CODE "set(ORBELIN_DESKTOP_CHECK_ONLY OFF)${orbelin_desktop_entry}")
  install(FILES ${PROJECT_SOURCE_DIR}/resources/UI_IMG/icon.png
    DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/128x128/apps RENAME orbelin.png)
  install(FILES ${PROJECT_SOURCE_DIR}/resources/UI_IMG/icon.svg
    DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps RENAME orbelin.svg)
endif()
