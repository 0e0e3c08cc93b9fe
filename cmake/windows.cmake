# The Windows tree: cross-built with MinGW-w64 (cmake --preset mingw), its tests run by CTest under
# Wine through scripts/wine-run.
enable_language(C)

# Every Windows test runs in a fresh Wine prefix, copied from one booted once per build tree.
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_SOURCE_DIR}/scripts/wine-run --template ${CMAKE_BINARY_DIR}/wine-template)
include(${CMAKE_CURRENT_LIST_DIR}/windows-deps.cmake)
enable_testing()

# One CTest test per test suite of a GoogleTest program, found in its sources: each run of the
# program starts Wine anew, so a test per case would cost a prefix per case.
function(ambrelin_add_windows_suites target)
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
  foreach(suite ${suites})
    add_test(NAME windows.${target}.${suite} COMMAND ${target} --gtest_filter=${suite}.*:*/${suite}.*)
    set_tests_properties(windows.${target}.${suite} PROPERTIES TIMEOUT 300)
  endforeach()
endfunction()

# The core needs no ICU at run time; its Unicode tables come from a tool of the build machine
# (app/tools/make_unicode_tables, from that machine's ICU), which this tree does not run yet. Until
# it does, the Windows tree stands on the core's headers alone and builds the platform layer and
# its tests.
add_library(ambrelin_core INTERFACE)
target_include_directories(ambrelin_core INTERFACE ${AMBRELIN_APP})
target_link_libraries(ambrelin_core INTERFACE ambrelin_boost)
add_subdirectory(app/platform)
add_subdirectory(app/testing)
add_subdirectory(app/platform/tests)
