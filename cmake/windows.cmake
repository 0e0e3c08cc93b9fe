# The Windows tree: the platform layer for Windows and its tests, cross-built with MinGW-w64
# (cmake --preset mingw); CTest runs the tests under Wine through scripts/wine-run.
enable_language(C)

# Every Windows test runs in a fresh Wine prefix, copied from one booted once per build tree.
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_SOURCE_DIR}/scripts/wine-run --template ${CMAKE_BINARY_DIR}/wine-template)

include(${CMAKE_CURRENT_LIST_DIR}/windows-deps.cmake)

set(AMBRELIN_WARNINGS -Wall -Wextra -Werror)

add_library(ambrelin_platform STATIC
  app/platform/windows/desktop.cpp app/platform/windows/listener.cpp app/platform/windows/process.cpp
  app/platform/windows/registry.cpp app/platform/windows/single_instance.cpp app/platform/windows/wide.cpp
  app/src/platform/scheme_registration.cpp app/src/platform/windows_command_line.cpp)
target_include_directories(ambrelin_platform PUBLIC cmake/staged-seam app app/src)
target_compile_options(ambrelin_platform PRIVATE ${AMBRELIN_WARNINGS})
# Wide-character Windows API only; windows.h without min and max macros.
target_compile_definitions(ambrelin_platform PUBLIC UNICODE _UNICODE NOMINMAX WIN32_LEAN_AND_MEAN)
target_link_libraries(ambrelin_platform PUBLIC ambrelin_boost shell32 ole32 advapi32 user32)

enable_testing()

# One CTest test per test suite of a GoogleTest program, found in its sources: each run of the
# program boots Wine anew, so a test per case would cost a prefix per case.
function(ambrelin_add_windows_suites target)
  get_target_property(sources ${target} SOURCES)
  set(suites)
  foreach(source ${sources})
    file(READ ${source} text)
    string(REGEX MATCHALL "(TEST|TEST_F|TEST_P)\\([ \n]*[A-Za-z0-9_]+," found "${text}")
    foreach(match ${found})
      string(REGEX REPLACE "^[A-Z_]+\\([ \n]*([A-Za-z0-9_]+),$" "\\1" suite "${match}")
      list(APPEND suites ${suite})
    endforeach()
  endforeach()
  list(REMOVE_DUPLICATES suites)
  foreach(suite ${suites})
    add_test(NAME windows.${suite} COMMAND ${target} --gtest_filter=${suite}.*:*/${suite}.*)
    set_tests_properties(windows.${suite} PROPERTIES TIMEOUT 300)
  endforeach()
endfunction()

# The program the Windows layer's tests register as the handler of drafts, PDFs and addresses.
add_executable(ambrelin_recorder app/platform/tests/windows/recorder.cpp)
target_compile_options(ambrelin_recorder PRIVATE ${AMBRELIN_WARNINGS})
target_compile_definitions(ambrelin_recorder PRIVATE UNICODE _UNICODE)
target_link_libraries(ambrelin_recorder PRIVATE shell32)

add_executable(ambrelin_windows_tests
  app/platform/tests/windows/main.cpp app/platform/tests/windows/support.cpp
  app/platform/tests/windows/desktop_test.cpp app/platform/tests/windows/listener_test.cpp
  app/platform/tests/windows/process_test.cpp app/platform/tests/windows/registration_test.cpp
  app/platform/tests/windows/single_instance_test.cpp)
target_compile_options(ambrelin_windows_tests PRIVATE ${AMBRELIN_WARNINGS})
target_link_libraries(ambrelin_windows_tests PRIVATE ambrelin_platform GTest::gtest)
add_dependencies(ambrelin_windows_tests ambrelin_recorder)
ambrelin_add_windows_suites(ambrelin_windows_tests)
