# What the Windows build takes from Debian's packages, built for MinGW-w64 here: Boost's headers
# (Asio, Beast, and Boost.JSON in its header-only form), the Brotli decoder from Debian's sources
# (scripts/install-deps unpacks them), GoogleTest from /usr/src/googletest, and Winsock.

set(AMBRELIN_BROTLI_SOURCE /usr/local/src/brotli-1.0.9 CACHE PATH "Debian's brotli sources, unpacked")
set(AMBRELIN_GOOGLETEST_SOURCE /usr/src/googletest CACHE PATH "Debian's googletest sources")
if(NOT EXISTS ${AMBRELIN_BROTLI_SOURCE}/c/include/brotli/decode.h)
  message(FATAL_ERROR "No Brotli sources in ${AMBRELIN_BROTLI_SOURCE}: run scripts/install-deps")
endif()

# Boost's headers alone: the rest of /usr/include belongs to the build machine's C library.
set(AMBRELIN_BOOST_INCLUDE ${CMAKE_BINARY_DIR}/boost-include)
file(MAKE_DIRECTORY ${AMBRELIN_BOOST_INCLUDE})
file(CREATE_LINK /usr/include/boost ${AMBRELIN_BOOST_INCLUDE}/boost SYMBOLIC)
add_library(ambrelin_boost INTERFACE)
target_include_directories(ambrelin_boost SYSTEM INTERFACE ${AMBRELIN_BOOST_INCLUDE})
# Windows 10 and later; Asio needs Winsock and its extensions.
target_compile_definitions(ambrelin_boost INTERFACE _WIN32_WINNT=0x0A00 WINVER=0x0A00 BOOST_JSON_NO_LIB
  BOOST_CONTAINER_NO_LIB)
target_link_libraries(ambrelin_boost INTERFACE ws2_32 mswsock)
# Boost.JSON in its header-only form: its sources compiled once, in a unit of this tree.
file(WRITE ${CMAKE_BINARY_DIR}/boost_json.cpp "#include <boost/json/src.hpp>\n")
add_library(ambrelin_boost_json STATIC ${CMAKE_BINARY_DIR}/boost_json.cpp)
target_link_libraries(ambrelin_boost_json PUBLIC ambrelin_boost)
add_library(Boost::json ALIAS ambrelin_boost_json)

set(AMBRELIN_BROTLI_C ${AMBRELIN_BROTLI_SOURCE}/c)
add_library(ambrelin_brotlidec STATIC
  ${AMBRELIN_BROTLI_C}/common/constants.c ${AMBRELIN_BROTLI_C}/common/context.c
  ${AMBRELIN_BROTLI_C}/common/dictionary.c ${AMBRELIN_BROTLI_C}/common/platform.c
  ${AMBRELIN_BROTLI_C}/common/transform.c ${AMBRELIN_BROTLI_C}/dec/bit_reader.c
  ${AMBRELIN_BROTLI_C}/dec/decode.c ${AMBRELIN_BROTLI_C}/dec/huffman.c ${AMBRELIN_BROTLI_C}/dec/state.c)
target_include_directories(ambrelin_brotlidec SYSTEM PUBLIC ${AMBRELIN_BROTLI_C}/include)
add_library(PkgConfig::BROTLIDEC ALIAS ambrelin_brotlidec)

find_package(Threads REQUIRED)

set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
add_subdirectory(${AMBRELIN_GOOGLETEST_SOURCE} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)
