# Cross build for 64-bit Windows with Debian's MinGW-w64 GCC (POSIX threads), run under Wine.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(AMBRELIN_MINGW_PREFIX x86_64-w64-mingw32)

set(CMAKE_C_COMPILER ${AMBRELIN_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${AMBRELIN_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${AMBRELIN_MINGW_PREFIX}-windres)

# Headers and libraries of the target only; programs (npm, python3) of the build machine.
set(CMAKE_FIND_ROOT_PATH /usr/${AMBRELIN_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# One .exe that needs no MinGW DLL: the C and C++ runtimes and winpthreads linked in.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
