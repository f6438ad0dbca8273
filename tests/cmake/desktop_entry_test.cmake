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
  file(STRINGS "${entry}" exec REGEX "^Exec=" ENCODING UTF-8)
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
# Letters beyond ASCII are no control bytes, whatever their UTF-8 bytes.
check("${WORK_DIR}/für·alle" "" "Exec=${WORK_DIR}/für·alle/bin/orbelin")

# A prefix with a control character (0x01 to 0x1F, DEL), which the entry cannot name, is refused by
# the whole install before it copies anything: no programs are left behind in a tree without its
# entry. The table: each byte's code and its name.
set(refused 9 tab 10 "line break" 13 "carriage return" 27 escape 127 DEL 1 "the first control byte" 31
  "the last below a space")
list(LENGTH refused length)
math(EXPR last "${length} - 1")
foreach(at RANGE 0 ${last} 2)
  math(EXPR named "${at} + 1")
  list(GET refused ${at} code)
  list(GET refused ${named} name)
  string(ASCII ${code} byte)
  set(prefix "${WORK_DIR}/refused/with ${byte} here")
  execute_process(COMMAND ${CMAKE_COMMAND} -E env --unset=DESTDIR
      ${CMAKE_COMMAND} --install "${BINARY_DIR}" --prefix "${prefix}"
    RESULT_VARIABLE installed OUTPUT_QUIET ERROR_VARIABLE said)
  file(GLOB_RECURSE copied LIST_DIRECTORIES false "${WORK_DIR}/refused/*")
  # CMake wraps the message's lines; the byte itself is shown as "?".
  string(REGEX REPLACE "[ \n]+" " " said "${said}")
  if(installed EQUAL 0 OR NOT said MATCHES "refused/with \\? here/bin/orbelin holds a control character")
    message(SEND_ERROR "the prefix with ${name} (${code}) was not refused: ${installed} ${said}")
  endif()
  if(copied)
    message(SEND_ERROR "refused for the prefix with ${name} (${code}), but copied:\n  ${copied}")
  endif()
  file(REMOVE_RECURSE "${WORK_DIR}/refused")
endforeach()
