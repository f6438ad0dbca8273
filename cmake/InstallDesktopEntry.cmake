# Run by `cmake --install`: installs the desktop entry with Exec naming the installed program, so
# the menu starts it from any prefix, whatever PATH holds. The prefix is known only now (`--prefix`
# sets it at install time). Expects ORBELIN_DESKTOP_SOURCE, ORBELIN_DESKTOP_STAGED,
# ORBELIN_DESKTOP_BINDIR and ORBELIN_DESKTOP_DATADIR; with ORBELIN_DESKTOP_CHECK_ONLY it only
# refuses a prefix that the entry cannot name (one with a control character), as the install does
# before it copies anything.
foreach(dir BINDIR DATADIR)
  set(path "${ORBELIN_DESKTOP_${dir}}")
  if(NOT IS_ABSOLUTE "${path}")
    set(path "${CMAKE_INSTALL_PREFIX}/${path}")
  endif()
  set(install_${dir} "${path}")
endforeach()
set(program "${install_BINDIR}/orbelin")
# Every control byte (0x01 to 0x1F, and DEL): the desktop entry format allows none in a value. The
# refusal shows each as "?", so that none reaches the terminal.
string(ASCII 1 first_control)
string(ASCII 31 last_control)
string(ASCII 127 delete)
set(controls "[${first_control}-${last_control}${delete}]")
if(program MATCHES "${controls}")
  string(REGEX REPLACE "${controls}" "?" shown "${program}")
  message(FATAL_ERROR "The program's path ${shown} holds a control character (such as a tab, a line "
    "break or an escape; shown as ?), which a desktop entry cannot name: choose another prefix (nothing "
    "is installed)")
endif()
if(ORBELIN_DESKTOP_CHECK_ONLY)
  return()
endif()

# The quoting of the desktop entry format, as the start-at-login entry writes it: an argument with
# a reserved character is quoted, with " ` $ \ escaped inside; % is doubled; then the value's own
# escape doubles each backslash.
set(exec "${program}")
string(REPLACE "%" "%%" exec "${exec}")
if(exec MATCHES "[ \"'\\\\><~|&;$*?#()`]")
  string(REPLACE "\\" "\\\\" exec "${exec}")
  string(REPLACE "\"" "\\\"" exec "${exec}")
  string(REPLACE "`" "\\`" exec "${exec}")
  string(REPLACE "$" "\\$" exec "${exec}")
  set(exec "\"${exec}\"")
  string(REPLACE "\\" "\\\\" exec "${exec}")
endif()

file(READ "${ORBELIN_DESKTOP_SOURCE}" entry)
string(FIND "${entry}" "\nExec=orbelin\n" at)
if(at EQUAL -1)
  message(FATAL_ERROR "${ORBELIN_DESKTOP_SOURCE} has no line Exec=orbelin to name the installed program in")
endif()
string(REPLACE "\nExec=orbelin\n" "\nExec=${exec}\n" entry "${entry}")
file(WRITE "${ORBELIN_DESKTOP_STAGED}" "${entry}")
file(INSTALL DESTINATION "${install_DATADIR}/applications" TYPE FILE FILES "${ORBELIN_DESKTOP_STAGED}")
