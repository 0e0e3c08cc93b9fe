# The Windows tree: cross-built with MinGW-w64 (cmake --preset mingw), its tests run by CTest under
# Wine through scripts/wine-run.
enable_language(C)

# Every Windows test runs in a fresh Wine prefix, copied from one booted once per build tree.
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_SOURCE_DIR}/scripts/wine-run --template ${CMAKE_BINARY_DIR}/wine-template)
include(${CMAKE_CURRENT_LIST_DIR}/windows-deps.cmake)
enable_testing()

# One CTest test per test suite of a GoogleTest program, found in its sources: each run of the
# program starts Wine anew, so a test per case would cost a prefix per case.
# EXCLUDE names suites that are not to run there.
function(ambrelin_add_windows_suites target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "" EXCLUDE)
  get_target_property(sources ${target} SOURCES)
  get_target_property(dir ${target} SOURCE_DIR)
  set(suites)
  foreach(source ${sources})
    file(READ ${dir}/${source} text)
    string(REGEX MATCHALL "(TEST|TEST_F|TEST_P)\\([ \n]*[A-Za-z0-9_]+," found "${text}")
    foreach(match ${found})
      string(REGEX REPLACE "^[A-Z_]+\\([ \n]*([A-Za-z0-9_]+),$" "\\1" suite "${match}")
      list(APPEND suites ${suite})
    endforeach()
  endforeach()
  list(REMOVE_DUPLICATES suites)
  if(arg_EXCLUDE)
    list(REMOVE_ITEM suites ${arg_EXCLUDE})
  endif()
  foreach(suite ${suites})
    add_test(NAME windows.${target}.${suite} COMMAND ${target} --gtest_filter=${suite}.*:*/${suite}.*)
    set_tests_properties(windows.${target}.${suite} PROPERTIES TIMEOUT 300)
  endforeach()
endfunction()

# The build tools (the embedded-asset generator, the Unicode table generator) are built for the
# build machine, as a project of their own beside this tree, and run there.
include(ExternalProject)
set(AMBRELIN_HOST_TOOLS ${CMAKE_BINARY_DIR}/host-tools)
ExternalProject_Add(ambrelin_host_tools
  SOURCE_DIR ${AMBRELIN_APP}/tools
  BINARY_DIR ${AMBRELIN_HOST_TOOLS}
  CMAKE_ARGS -DCMAKE_BUILD_TYPE=Release -DCMAKE_COMPILE_WARNING_AS_ERROR=${CMAKE_COMPILE_WARNING_AS_ERROR}
  INSTALL_COMMAND ""
  BUILD_ALWAYS ON
  BUILD_BYPRODUCTS ${AMBRELIN_HOST_TOOLS}/embed_assets ${AMBRELIN_HOST_TOOLS}/make_unicode_tables)
foreach(tool embed_assets make_unicode_tables)
  add_executable(${tool} IMPORTED)
  set_target_properties(${tool} PROPERTIES IMPORTED_LOCATION ${AMBRELIN_HOST_TOOLS}/${tool})
endforeach()

ambrelin_add_layers(win32)
add_dependencies(ambrelin_embedded_table ambrelin_host_tools)
add_dependencies(ambrelin_unicode_tables ambrelin_host_tools)
