# Our own code builds clean of warnings; the test command turns them into errors
# (CMAKE_COMPILE_WARNING_AS_ERROR), a user's build does not.
set(AMBRELIN_WARNINGS -Wall -Wextra)
# GCC 12's -Wrestrict reports overlaps inside libstdc++'s std::string appends at -O2 that cannot
# happen (GCC bug 105329, mended in GCC 13).
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_GREATER_EQUAL 12
   AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
  list(APPEND AMBRELIN_WARNINGS -Wno-restrict)
endif()
