# The program file's pages count in its memory: the kernel maps the code around every page that
# runs, so code that never runs still costs where it sits between code that does. Each function
# and object in a section of its own lets the linker drop what nothing calls, and the cold parts
# the compiler splits off stay together instead of between the hot code.
add_compile_options(-ffunction-sections -fdata-sections)
add_link_options("$<$<STREQUAL:$<TARGET_PROPERTY:TYPE>,EXECUTABLE>:LINKER:--gc-sections;LINKER:-z,keep-text-section-prefix>")
