# How the build spends less time: a faster linker, and the heaviest headers parsed once.

# lld links the debug information of the test executables in a fraction of ld.bfd's time.
find_program(ORBELIN_LLD ld.lld)
option(ORBELIN_USE_LLD "Link with lld when it is installed" ON)
if(ORBELIN_USE_LLD AND ORBELIN_LLD)
  add_link_options(-fuse-ld=lld)
endif()

# Each target's sources are compiled in batches (CMake's unity build): the headers that all of a
# target's sources parse (GTK, WebKit, POCO, GoogleTest, the project's own) are parsed once per batch
# instead of once per source, about a third of the build's compile time. A name that two sources of
# one target both define at file scope is then an error: such helpers are shared or named apart.
option(ORBELIN_UNITY_BUILD "Compile each target's sources in batches" ON)
if(ORBELIN_UNITY_BUILD)
  set(CMAKE_UNITY_BUILD ON)
endif()

# Every source parses the C++20 standard library and most parse nlohmann/json; every test source
# also parses GoogleTest and gmock. Each kind is precompiled once and reused by every target of
# that kind (the same flags: libraries position-independent code, executables position-independent
# executables, both the project's warnings). Not under a compiler launcher such as ccache, which does not cache a translation
# unit that uses a precompiled header unless it is told to be sloppy about it.
option(ORBELIN_PRECOMPILED_HEADERS "Precompile the standard, JSON and test framework headers" ON)
if(ORBELIN_PRECOMPILED_HEADERS AND NOT CMAKE_CXX_COMPILER_LAUNCHER)
  set(ORBELIN_PCH ON)
else()
  set(ORBELIN_PCH OFF)
endif()
# Through a precompiled header g++ 12 reports its false -Warray-bounds on std::string code inlined
# into a test that it is silent about without one (moving a temporary `string + "..."`): the tests
# avoid that form.
option(ORBELIN_PRECOMPILED_TEST_HEADERS "Precompile GoogleTest and gmock for the test executables too" ON)
set(orbelin_pch_common
  <algorithm> <atomic> <chrono> <cstdint> <filesystem> <functional> <map> <memory> <mutex>
  <optional> <sstream> <string> <string_view> <thread> <unordered_map> <vector>
  <nlohmann/json.hpp>)

if(ORBELIN_PCH)
  # A header set that a target cannot use is a warning, never a silent full parse. Some targets
  # get -pthread from pkg-config (it defines _REENTRANT), so every target compiles with it.
  # POCO's users get its definitions (_FILE_OFFSET_BITS and others, no change on this system's
  # 64-bit ABI): every target does, for the same reason.
  add_compile_options(-Winvalid-pch -pthread)
  get_target_property(poco_definitions Poco::Foundation INTERFACE_COMPILE_DEFINITIONS)
  if(poco_definitions)
    add_compile_definitions(${poco_definitions})
  endif()
endif()

# The libraries' header set, made before the layers so that each of them can reuse it.
if(ORBELIN_PCH)
  file(WRITE ${CMAKE_BINARY_DIR}/pch/empty.cpp "")
  add_library(orbelin_pch_library STATIC ${CMAKE_BINARY_DIR}/pch/empty.cpp)
  target_link_libraries(orbelin_pch_library PRIVATE nlohmann_json::nlohmann_json Threads::Threads)
  target_precompile_headers(orbelin_pch_library PRIVATE ${orbelin_pch_common})
  # -Wpedantic changes what the headers define (__cpp_runtime_arrays): the users' flags exactly.
  orbelin_warnings(orbelin_pch_library)
endif()

# The static libraries of the given source folders (those that exist), in their order.
function(orbelin_static_libraries out)
  set(found)
  foreach(layer IN LISTS ARGN)
    if(NOT EXISTS ${PROJECT_SOURCE_DIR}/${layer}/CMakeLists.txt)
      continue()
    endif()
    get_property(targets DIRECTORY ${PROJECT_SOURCE_DIR}/${layer} PROPERTY BUILDSYSTEM_TARGETS)
    foreach(target IN LISTS targets)
      get_target_property(type ${target} TYPE)
      if(type STREQUAL "STATIC_LIBRARY")
        list(APPEND found ${target})
      endif()
    endforeach()
  endforeach()
  set(${out} ${found} PARENT_SCOPE)
endfunction()

# Reuses the libraries' header set in every static library of the given folders.
function(orbelin_precompile_layers)
  if(NOT ORBELIN_PCH)
    return()
  endif()
  orbelin_static_libraries(targets ${ARGN})
  foreach(target IN LISTS targets)
    get_target_property(pch ${target} PRECOMPILE_HEADERS)
    get_target_property(reuse ${target} PRECOMPILE_HEADERS_REUSE_FROM)
    if(NOT pch AND NOT reuse)
      target_precompile_headers(${target} REUSE_FROM orbelin_pch_library)
    endif()
  endforeach()
endfunction()
