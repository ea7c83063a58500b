# Linux on 64-bit ARM. On an x86-64 host this cross-builds the same source tree with Debian's
# aarch64 cross compilers as a sub-build in <build>/aarch64 (the linux-aarch64 preset's build, with
# its tests) and tests it under qemu-user (ctest label "aarch64"): the sub-build's own tests, which
# its ctest runs through the emulator, and each battery (cmake/SameOutput.cmake), whose output must
# equal the one here byte for byte.
if(CMAKE_CROSSCOMPILING OR TAVREL_TARGET_AARCH64)
  return()  # a build for aarch64 runs its tests itself; another cross build has no use for one
endif()

set(triplet aarch64-linux-gnu)
set(TAVREL_AARCH64_ROOT /usr/${triplet} CACHE PATH
    "Root of the aarch64 libraries (Debian's libc6-arm64-cross and libstdc++6-arm64-cross), where qemu finds the loader")
set(TAVREL_GTEST_SOURCE /usr/src/googletest CACHE PATH "GoogleTest's sources, built in a cross build")
find_program(TAVREL_AARCH64_CC ${triplet}-gcc)
find_program(TAVREL_AARCH64_CXX ${triplet}-g++)
find_program(TAVREL_QEMU_AARCH64 qemu-aarch64)
set(missing "")
if(NOT TAVREL_AARCH64_CC)
  list(APPEND missing ${triplet}-gcc)
endif()
if(NOT TAVREL_AARCH64_CXX)
  list(APPEND missing ${triplet}-g++)
endif()
if(NOT TAVREL_QEMU_AARCH64)
  list(APPEND missing qemu-aarch64)
endif()
# What the programs load under qemu: the loader, the C and C++ runtimes of the target.
foreach(file lib/ld-linux-aarch64.so.1 lib/libc.so.6 lib/libstdc++.so.6 lib/libgcc_s.so.1)
  if(NOT EXISTS ${TAVREL_AARCH64_ROOT}/${file})
    list(APPEND missing ${TAVREL_AARCH64_ROOT}/${file})
  endif()
endforeach()
if(NOT EXISTS ${TAVREL_GTEST_SOURCE}/CMakeLists.txt)
  list(APPEND missing "GoogleTest's sources in ${TAVREL_GTEST_SOURCE}")
endif()
set(packages "g++-aarch64-linux-gnu qemu-user libc6-arm64-cross libstdc++6-arm64-cross libgcc-s1-arm64-cross googletest")
if(missing)
  list(JOIN missing ", " missing)
  if(TAVREL_AARCH64 STREQUAL "AUTO")
    string(CONCAT reason "Linux aarch64 build and its qemu tests skipped: ${missing} not found "
                         "(Debian: apt-get install ${packages})")
    message(STATUS "${reason}")
    if(TAVREL_BUILD_TESTS)
      # Shown by ctest as a skipped test, so that a run without them says so.
      add_test(NAME aarch64 COMMAND ${CMAKE_COMMAND} -E echo "${reason}")
      set_tests_properties(aarch64 PROPERTIES SKIP_REGULAR_EXPRESSION "skipped" LABELS aarch64)
    endif()
    return()
  endif()
  message(FATAL_ERROR "TAVREL_AARCH64 is ON, but the aarch64 cross build or qemu lacks: ${missing}.\n"
                      "Install them (Debian: apt-get install ${packages}), "
                      "or configure with -DTAVREL_AARCH64=OFF.")
endif()

set(TAVREL_AARCH64_JOBS 2 CACHE STRING "Parallel compile and test jobs of the aarch64 sub-build")

# Programs and libraries of the sub-build land together in bin/.
include(ExternalProject)
set(aarch64_dir ${CMAKE_BINARY_DIR}/aarch64)
set(aarch64_build ${aarch64_dir}/build)
set(aarch64_bin ${aarch64_build}/bin)
ExternalProject_Add(tavrel_aarch64
  SOURCE_DIR ${PROJECT_SOURCE_DIR}
  PREFIX ${aarch64_dir}
  BINARY_DIR ${aarch64_build}
  CMAKE_ARGS
    -DCMAKE_TOOLCHAIN_FILE=${PROJECT_SOURCE_DIR}/cmake/toolchains/aarch64-linux-gnu.cmake
    -DTAVREL_AARCH64_ROOT=${TAVREL_AARCH64_ROOT}
    -DTAVREL_QEMU_AARCH64=${TAVREL_QEMU_AARCH64}
    -DTAVREL_GTEST_SOURCE=${TAVREL_GTEST_SOURCE}
    -DCMAKE_BUILD_TYPE=${CMAKE_BUILD_TYPE}
    -DCMAKE_RUNTIME_OUTPUT_DIRECTORY=${aarch64_bin}
    -DCMAKE_LIBRARY_OUTPUT_DIRECTORY=${aarch64_bin}
    -DTAVREL_WERROR=${TAVREL_WERROR}
    -DTAVREL_BUILD_TESTS=${TAVREL_BUILD_TESTS}
    -DTAVREL_BUILD_EXAMPLES=ON
    -DTAVREL_BUILD_BENCH=${TAVREL_BUILD_BENCH}
    -DTAVREL_WINDOWS=OFF
    -DTAVREL_AARCH64=OFF
  BUILD_COMMAND ${CMAKE_COMMAND} --build <BINARY_DIR> --parallel ${TAVREL_AARCH64_JOBS}
  BUILD_ALWAYS TRUE  # the sub-build's own dependency scan decides what is out of date
  BUILD_BYPRODUCTS ${aarch64_bin}/libTavrel64.so ${aarch64_bin}/libtavrelfit.so ${aarch64_bin}/battery
                   ${aarch64_bin}/fit_battery ${aarch64_bin}/c_api_test
  INSTALL_COMMAND "")

if(NOT TAVREL_BUILD_TESTS)
  return()
endif()

# The sub-build's tests, each program run by its ctest under qemu: the unit tests of every kernel
# that aarch64 builds (NEON included) against the transcriptions, the C API test, the exported
# names, the machine code without fused multiply-add, the fuzz seeds, the examples.
# thread_exit, whose threads fill and give back large blocks, takes two minutes under qemu, for the
# C++ runtime's thread exit that the native, Wine and valgrind runs check: left out unless the
# pattern is cleared (-DTAVREL_AARCH64_EXCLUDE=).
set(TAVREL_AARCH64_EXCLUDE "^thread_exit$" CACHE STRING "Tests of the aarch64 sub-build left out under qemu (a regex)")
set(exclude "")
if(TAVREL_AARCH64_EXCLUDE)
  set(exclude --exclude-regex ${TAVREL_AARCH64_EXCLUDE})
endif()
add_test(NAME aarch64_tests
         COMMAND ${CMAKE_CTEST_COMMAND} --test-dir ${aarch64_build} --output-on-failure
                 --parallel ${TAVREL_AARCH64_JOBS} --no-tests=error ${exclude})
# The longest test of the run starts first. It takes one of ctest's slots though it runs more
# programs at once: one that asked for more would wait until that many were free at the same time,
# which, among short tests, is the end of the run.
set_tests_properties(aarch64_tests PROPERTIES LABELS aarch64 COST 10000 TIMEOUT 1800)

# Each battery prints the same bytes under qemu as here.
set(launcher ${TAVREL_QEMU_AARCH64} -L ${TAVREL_AARCH64_ROOT})
get_property(batteries GLOBAL PROPERTY TAVREL_BATTERIES)
while(batteries)
  list(POP_FRONT batteries program library)
  tavrel_library_name(name ${library})
  tavrel_output(${program}_linux_aarch64 COMMAND ${launcher} ${aarch64_bin}/${program} ${aarch64_bin}/lib${name}.so
                LABELS aarch64)
  tavrel_same_outputs(aarch64_${program}_bit_identity ${program}_${TAVREL_PLATFORM} ${program}_linux_aarch64
                      LABELS aarch64)
endwhile()
