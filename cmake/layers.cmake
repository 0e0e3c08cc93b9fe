# The layers, from the bottom, each a folder of app/ with a CMake target; both systems' builds read
# this one list. SYSTEM stands for the shell on the system of the build (gtk or win32).
set(AMBRELIN_LAYERS core platform shell shell/SYSTEM program testing)
# The tests' folders of the layers, in the same order; the shell's interface has no Windows tests.
set(AMBRELIN_LAYER_TESTS core/tests platform/tests shell/tests shell/SYSTEM/tests program/tests)
set(AMBRELIN_WINDOWS_SKIPS shell/tests)

# Each layer's include root holds links to its own headers and folders only, never to a layer
# above it (shell/ has the shells of the systems inside it), so an upward include does not
# compile. A layer's dependents reach its headers as "LAYER/name.h".
function(ambrelin_include_root target layer)
  string(REPLACE "/" "_" name ${layer})
  set(root ${CMAKE_BINARY_DIR}/include/${name})
  file(GLOB entries LIST_DIRECTORIES true CONFIGURE_DEPENDS ${AMBRELIN_APP}/${layer}/*)
  file(REMOVE_RECURSE ${root})
  file(MAKE_DIRECTORY ${root}/${layer})
  foreach(entry ${entries})
    get_filename_component(leaf ${entry} NAME)
    if(IS_DIRECTORY ${entry})
      if(leaf STREQUAL "tests" OR "${layer}/${leaf}" MATCHES "^shell/(gtk|win32)$")
        continue()
      endif()
    elseif(NOT leaf MATCHES "\\.h$")
      continue()
    endif()
    file(CREATE_LINK ${entry} ${root}/${layer}/${leaf} SYMBOLIC)
  endforeach()
  target_include_directories(${target} PUBLIC ${root})
endfunction()

# A layer's library: its include root, our warnings, and the layers below it that it includes from,
# linked privately so that none of them is passed on to what stands above.
function(ambrelin_layer_library target layer)
  cmake_parse_arguments(PARSE_ARGV 2 arg "" "" "SOURCES;BELOW")
  add_library(${target} STATIC ${arg_SOURCES})
  ambrelin_include_root(${target} ${layer})
  target_compile_options(${target} PRIVATE ${AMBRELIN_WARNINGS})
  if(arg_BELOW)
    target_link_libraries(${target} PRIVATE ${arg_BELOW})
  endif()
endfunction()

# The layers' folders and then their tests' folders, for this system.
function(ambrelin_add_layers system)
  foreach(list AMBRELIN_LAYERS AMBRELIN_LAYER_TESTS)
    foreach(folder ${${list}})
      string(REPLACE "SYSTEM" ${system} folder ${folder})
      if(system STREQUAL "win32" AND folder IN_LIST AMBRELIN_WINDOWS_SKIPS)
        continue()
      endif()
      if(EXISTS ${AMBRELIN_APP}/${folder}/CMakeLists.txt)
        add_subdirectory(${AMBRELIN_APP}/${folder} ${CMAKE_BINARY_DIR}/app/${folder})
      endif()
    endforeach()
  endforeach()
endfunction()
