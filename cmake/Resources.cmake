# Compiles files under resources/ into a table of byte arrays addressed by "TYPE/name".
#   orbelin_add_resources(<target> BASE_DIR <dir> FILES <TYPE> <path> [<TYPE> <path> ...])
# Each file is addressed as "<TYPE>/<file name>", e.g. HTML errorbox.html -> "HTML/errorbox.html",
# JS_APP popover/popover.js -> "JS_APP/popover.js". Add a page by appending its pairs.
# The same file runs in script mode (-P) at build time to write the generated source.

if(CMAKE_SCRIPT_MODE_FILE)
  # Script mode: MANIFEST lists "key|path" lines; OUTPUT is the source to write.
  file(STRINGS "${MANIFEST}" entries)
  set(members "")
  set(values "")
  set(rows "")
  set(index 0)
  foreach(entry IN LISTS entries)
    string(FIND "${entry}" "|" bar)
    string(SUBSTRING "${entry}" 0 ${bar} key)
    math(EXPR start "${bar} + 1")
    string(SUBSTRING "${entry}" ${start} -1 path)
    file(READ "${path}" hex HEX)
    string(LENGTH "${hex}" hexLength)
    math(EXPR size "${hexLength} / 2")
    string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
    # A terminating zero keeps the array non-empty and text resources NUL-ended.
    math(EXPR stored "${size} + 1")
    string(APPEND members "    unsigned char r${index}[${stored}];\n")
    string(APPEND values "    {${bytes}0x00},\n")
    string(APPEND rows "    {\"${key}\", kData.r${index}, ${size}},\n")
    math(EXPR index "${index} + 1")
  endforeach()
  if(index EQUAL 0)
    string(APPEND members "    unsigned char r0[1];\n")
    string(APPEND values "    {0x00},\n")
  endif()
  file(WRITE "${OUTPUT}.tmp"
    "// Generated from the resources manifest; do not edit.\n"
    "#include \"resources/Resources.h\"\n\n"
    "namespace resources {\nnamespace {\n"
    "// The files lie between two untouched 64 KiB guards. A read of a constant maps the program\n"
    "// file's cached pages around it, up to 64 KiB; with the guards, only a read of the files\n"
    "// themselves maps their pages, so pages given back stay given back.\n"
    "struct Data {\n    unsigned char before[65536];\n${members}    unsigned char after[65536];\n};\n"
    "const Data kData = {\n    {},\n${values}    {},\n};\n}  // namespace\n\n"
    "extern const Resource kResourceTable[] = {\n${rows}    {nullptr, kData.r0, 0},\n};\n"
    "extern const std::size_t kResourceCount = ${index};\n\n}  // namespace resources\n")
  file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
  file(REMOVE "${OUTPUT}.tmp")
  return()
endif()

set(ORBELIN_RESOURCES_SCRIPT ${CMAKE_CURRENT_LIST_FILE})

function(orbelin_add_resources target)
  cmake_parse_arguments(R "" "BASE_DIR" "FILES" ${ARGN})
  list(LENGTH R_FILES count)
  math(EXPR odd "${count} % 2")
  if(NOT odd EQUAL 0)
    message(FATAL_ERROR "orbelin_add_resources: FILES takes pairs of TYPE and path")
  endif()
  set(manifest "")
  set(depends "")
  set(keys "")
  while(R_FILES)
    list(POP_FRONT R_FILES type path)
    get_filename_component(name "${path}" NAME)
    set(key "${type}/${name}")
    if(key IN_LIST keys)
      message(FATAL_ERROR "orbelin_add_resources: ${key} is listed twice")
    endif()
    list(APPEND keys "${key}")
    set(full "${R_BASE_DIR}/${path}")
    string(APPEND manifest "${key}|${full}\n")
    list(APPEND depends "${full}")
  endwhile()
  set(manifestFile ${CMAKE_CURRENT_BINARY_DIR}/${target}_manifest.txt)
  file(CONFIGURE OUTPUT ${manifestFile} CONTENT "${manifest}" @ONLY)
  set(output ${CMAKE_CURRENT_BINARY_DIR}/${target}_table.cpp)
  add_custom_command(
    OUTPUT ${output}
    COMMAND ${CMAKE_COMMAND} -DMANIFEST=${manifestFile} -DOUTPUT=${output} -P ${ORBELIN_RESOURCES_SCRIPT}
    DEPENDS ${depends} ${manifestFile} ${ORBELIN_RESOURCES_SCRIPT}
    COMMENT "Compiling resources of ${target}"
    VERBATIM)
  add_library(${target} STATIC ${PROJECT_SOURCE_DIR}/resources/Resources.cpp ${output})
  target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR})
  orbelin_warnings(${target})
endfunction()
