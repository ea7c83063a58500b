# 64-bit ARM Linux with Debian's cross compilers (g++-aarch64-linux-gnu, GCC 12). Libraries, headers
# and CMake packages come from the target's root, /usr/aarch64-linux-gnu, never from the host.
# Programs built here run under qemu-user (Debian's qemu-user), which finds the target's loader
# and libraries in that root: ctest runs them through CMAKE_CROSSCOMPILING_EMULATOR.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)

set(TAVREL_AARCH64_TRIPLET aarch64-linux-gnu)
set(CMAKE_C_COMPILER ${TAVREL_AARCH64_TRIPLET}-gcc)
set(CMAKE_CXX_COMPILER ${TAVREL_AARCH64_TRIPLET}-g++)

if(NOT TAVREL_AARCH64_ROOT)
  set(TAVREL_AARCH64_ROOT /usr/${TAVREL_AARCH64_TRIPLET})
endif()
set(CMAKE_FIND_ROOT_PATH ${TAVREL_AARCH64_ROOT})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# CLI11 is header-only and the same for every target: its CMake package is the host's (Debian's
# libcli11-dev), and its headers are in /usr/include, which the cross compiler searches.
if(NOT DEFINED CLI11_DIR AND EXISTS /usr/share/cmake/CLI11/CLI11Config.cmake)
  set(CLI11_DIR /usr/share/cmake/CLI11 CACHE PATH "CLI11's CMake package (header-only)")
endif()

find_program(TAVREL_QEMU_AARCH64 qemu-aarch64)
if(TAVREL_QEMU_AARCH64)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${TAVREL_QEMU_AARCH64} -L ${TAVREL_AARCH64_ROOT})
endif()
