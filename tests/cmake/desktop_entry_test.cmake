# The installed desktop entry names the installed program: by its plain path, quoted as the format
# wants where the prefix has characters of its own, and without the staging folder of DESTDIR; a
# prefix it cannot name is refused by the whole install before anything is copied.
file(REMOVE_RECURSE "${WORK_DIR}")
set(failures 0)

# check(prefix destdir expected): installs the entry and compares its Exec line.
function(check prefix destdir expected)
  execute_process(
    COMMAND ${CMAKE_COMMAND} -E env "DESTDIR=${destdir}"
      ${CMAKE_COMMAND} "-DCMAKE_INSTALL_PREFIX=${prefix}" "-DORBELIN_DESKTOP_SOURCE=${SOURCE_DIR}/orbelin.desktop"
      "-DORBELIN_DESKTOP_STAGED=${WORK_DIR}/staged/orbelin.desktop" -DORBELIN_DESKTOP_BINDIR=bin
      -DORBELIN_DESKTOP_DATADIR=share -P "${SOURCE_DIR}/cmake/InstallDesktopEntry.cmake"
    RESULT_VARIABLE installed OUTPUT_QUIET)
  set(entry "${destdir}${prefix}/share/applications/orbelin.desktop")
  if(NOT installed EQUAL 0 OR NOT EXISTS "${entry}")
    message(SEND_ERROR "not installed for the prefix ${prefix}: ${installed}")
    return()
  endif()
  file(STRINGS "${entry}" exec REGEX "^Exec=")
  if(NOT exec STREQUAL expected)
    message(SEND_ERROR "for the prefix ${prefix}:\n  ${exec}\nexpected\n  ${expected}")
  endif()
  execute_process(COMMAND ${VALIDATE} "${entry}" RESULT_VARIABLE valid OUTPUT_VARIABLE said ERROR_VARIABLE said)
  if(NOT valid EQUAL 0 OR NOT said STREQUAL "")
    message(SEND_ERROR "${entry} is not valid: ${said}")
  endif()
endfunction()

check("${WORK_DIR}/plain" "" "Exec=${WORK_DIR}/plain/bin/orbelin")
check("/opt/orbelin" "${WORK_DIR}/stage" "Exec=/opt/orbelin/bin/orbelin")
# A space, a dollar, a field code's percent, quotes and a back quote: quoted, each escaped (CMake's
# install takes a backslash in a path for a separator).
set(odd [=[my apps $HOME %u "q" `b`]=])
set(expected [=[Exec="@DIR@/my apps \\$HOME %%u \\"q\\" \\`b\\`/bin/orbelin"]=])
string(REPLACE "@DIR@" "${WORK_DIR}" expected "${expected}")
check("${WORK_DIR}/${odd}" "" "${expected}")

# A prefix with a tab or a line break, which the entry cannot name, is refused by the whole install
# before it copies anything: no programs are left behind in a tree without its entry.
foreach(odd "tab	here" "new
line")
  set(prefix "${WORK_DIR}/refused/${odd}")
  execute_process(COMMAND ${CMAKE_COMMAND} -E env --unset=DESTDIR
      ${CMAKE_COMMAND} --install "${BINARY_DIR}" --prefix "${prefix}"
    RESULT_VARIABLE installed OUTPUT_QUIET ERROR_VARIABLE said)
  file(GLOB_RECURSE copied LIST_DIRECTORIES false "${WORK_DIR}/refused/*")
  if(installed EQUAL 0 OR NOT said MATCHES "holds a tab or a line break")
    message(SEND_ERROR "the prefix ${prefix} was not refused: ${installed} ${said}")
  endif()
  if(copied)
    message(SEND_ERROR "refused for the prefix ${prefix}, but copied:\n  ${copied}")
  endif()
  file(REMOVE_RECURSE "${WORK_DIR}/refused")
endforeach()
