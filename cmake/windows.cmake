# The Windows tree: cross-built with MinGW-w64 (cmake --preset mingw), its tests run by CTest under
# Wine through scripts/wine-run.
enable_language(C RC)

# Every Windows test runs in a fresh Wine prefix, copied from one booted once per build tree.
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_SOURCE_DIR}/scripts/wine-run --template ${CMAKE_BINARY_DIR}/wine-template)
include(${CMAKE_CURRENT_LIST_DIR}/windows-deps.cmake)
enable_testing()

# Without Wine the tree still builds; its tests then cannot run, and CTest says so.
find_program(AMBRELIN_WINE wine)

# One CTest test per test suite of a GoogleTest program, as the program itself lists them under
# Wine after each build (cmake/windows-list-tests.cmake): each run of the program starts Wine
# anew, so a test per case would cost a prefix per case. EXCLUDE names suites that are not to
# run there; BRIDGE_PORT names suites that take the bridge's fixed port, which run one at a time
# with every other test that takes it.
function(ambrelin_add_windows_suites target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "EXCLUDE;BRIDGE_PORT")
  set(tests ${CMAKE_CURRENT_BINARY_DIR}/${target}_suites.cmake)
  if(AMBRELIN_WINE)
    add_custom_command(TARGET ${target} POST_BUILD
      COMMAND ${CMAKE_COMMAND} -DWINE_RUN=${CMAKE_SOURCE_DIR}/scripts/wine-run
        -DTEMPLATE=${CMAKE_BINARY_DIR}/wine-template -DPROGRAM=$<TARGET_FILE:${target}> -DTARGET=${target}
        "-DEXCLUDE=${arg_EXCLUDE}" "-DBRIDGE_PORT=${arg_BRIDGE_PORT}" -DOUTPUT=${tests}
        -P ${CMAKE_SOURCE_DIR}/cmake/windows-list-tests.cmake
      BYPRODUCTS ${tests}
      COMMENT "Listing the test cases of ${target} under Wine"
      VERBATIM)
  endif()
  # Until the program is built and listed, CTest shows one failing test in its place.
  set(include ${CMAKE_CURRENT_BINARY_DIR}/${target}_include.cmake)
  file(WRITE ${include}
    "if(EXISTS [==[${tests}]==])\n  include([==[${tests}]==])\nelse()\n"
    "  add_test(windows.${target}.NOT_BUILT windows.${target}.NOT_BUILT)\nendif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${include})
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
