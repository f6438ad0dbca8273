# Built-in keys and addresses are build settings, so no secret is fixed in source.
# Targets that need them link orbelin::build_settings and include <orbelin/BuildSettings.h>.
set(ORBELIN_EXTRA_CA_FILE "" CACHE FILEPATH "Extra CA certificate the HTTP client trusts besides the system store")

configure_file(${CMAKE_CURRENT_LIST_DIR}/BuildSettings.h.in
               ${CMAKE_BINARY_DIR}/generated/orbelin/BuildSettings.h @ONLY)
add_library(orbelin_build_settings INTERFACE)
add_library(orbelin::build_settings ALIAS orbelin_build_settings)
target_include_directories(orbelin_build_settings INTERFACE ${CMAKE_BINARY_DIR}/generated)
