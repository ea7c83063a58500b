# Tavrel64.dll for 64-bit Windows. On Linux this cross-builds the same source tree with MinGW-w64
# as a sub-build in <build>/windows and runs its tests under Wine (ctest label "windows"). Inside
# that sub-build (WIN32) it adds the C test programs, which land beside Tavrel64.dll in bin/.
if(WIN32)
  add_subdirectory(tests/abi)
  return()
endif()
if(CMAKE_CROSSCOMPILING)
  return()  # a build for another Linux processor has no use for one
endif()

set(triplet x86_64-w64-mingw32)
find_program(TAVREL_MINGW_CC ${triplet}-gcc)
find_program(TAVREL_MINGW_CXX ${triplet}-g++)
find_program(TAVREL_MINGW_OBJDUMP ${triplet}-objdump)
find_program(TAVREL_WINE wine)
find_program(TAVREL_WINESERVER wineserver)
if(NOT TAVREL_MINGW_CC OR NOT TAVREL_MINGW_CXX OR NOT TAVREL_MINGW_OBJDUMP OR NOT TAVREL_WINE
   OR NOT TAVREL_WINESERVER)
  if(TAVREL_WINDOWS STREQUAL "AUTO")
    string(CONCAT reason "Windows DLL and its Wine tests skipped: MinGW-w64 or Wine not found "
                         "(Debian: apt-get install mingw-w64 wine wine64)")
    message(STATUS "${reason}")
    if(TAVREL_BUILD_TESTS)
      # Shown by ctest as a skipped test, so that a run without them says so.
      add_test(NAME windows COMMAND ${CMAKE_COMMAND} -E echo "${reason}")
      set_tests_properties(windows PROPERTIES SKIP_REGULAR_EXPRESSION "skipped" LABELS windows)
    endif()
    return()
  endif()
  message(FATAL_ERROR "TAVREL_WINDOWS is ON, but MinGW-w64 or Wine is missing:\n"
                      "  ${triplet}-gcc: ${TAVREL_MINGW_CC}\n"
                      "  ${triplet}-g++: ${TAVREL_MINGW_CXX}\n"
                      "  ${triplet}-objdump: ${TAVREL_MINGW_OBJDUMP}\n"
                      "  wine: ${TAVREL_WINE}\n"
                      "  wineserver: ${TAVREL_WINESERVER}\n"
                      "Install them (Debian: apt-get install mingw-w64 wine wine64), "
                      "or configure with -DTAVREL_WINDOWS=OFF.")
endif()

set(TAVREL_WINDOWS_JOBS 2 CACHE STRING "Parallel compile jobs of the Windows sub-build")

include(ExternalProject)
set(windows_dir ${CMAKE_BINARY_DIR}/windows)
set(windows_bin ${windows_dir}/build/bin)
ExternalProject_Add(tavrel_windows
  SOURCE_DIR ${PROJECT_SOURCE_DIR}
  PREFIX ${windows_dir}
  BINARY_DIR ${windows_dir}/build
  CMAKE_ARGS
    -DCMAKE_TOOLCHAIN_FILE=${PROJECT_SOURCE_DIR}/cmake/toolchains/mingw-w64-x86_64.cmake
    -DCMAKE_BUILD_TYPE=${CMAKE_BUILD_TYPE}
    -DCMAKE_RUNTIME_OUTPUT_DIRECTORY=${windows_bin}
    -DTAVREL_WINDOWS=ON
    -DTAVREL_WERROR=${TAVREL_WERROR}
    -DTAVREL_BUILD_TESTS=OFF
    -DTAVREL_BUILD_EXAMPLES=OFF
    -DTAVREL_BUILD_BENCH=OFF
  BUILD_COMMAND ${CMAKE_COMMAND} --build <BINARY_DIR> --parallel ${TAVREL_WINDOWS_JOBS}
  BUILD_ALWAYS TRUE  # the sub-build's own dependency scan decides what is out of date
  BUILD_BYPRODUCTS ${windows_bin}/Tavrel64.dll ${windows_bin}/Tavrel64.def
                   ${windows_bin}/tavrelfit.dll ${windows_bin}/tavrelfit.def
                   ${windows_bin}/c_api_test.exe ${windows_bin}/battery.exe ${windows_bin}/fit_battery.exe
                   ${windows_bin}/thread_exit.exe
  INSTALL_COMMAND "")

if(NOT TAVREL_BUILD_TESTS)
  return()
endif()

# Wine keeps its prefix (a Windows installation, some 700 MB) in the build tree, so that a fresh
# checkout starts from nothing. Without a display, without the Mono and Gecko installers and without
# menu entries in the home directory.
set(wine_prefix ${windows_dir}/wine)
set(wine_environment
    WINEPREFIX=${wine_prefix}
    WINEDEBUG=-all
    WINEDLLOVERRIDES=mscoree,mshtml,winemenubuilder.exe=d
    DISPLAY=)

# Creating the prefix takes ten seconds or so; the tests that run programs wait for it, so that
# they never race to create it. A program itself starts in about a second.
add_test(NAME windows_wine_prefix
         COMMAND ${CMAKE_COMMAND} -DWINE=${TAVREL_WINE} -DWINESERVER=${TAVREL_WINESERVER}
                 -DPREFIX=${wine_prefix} -P ${PROJECT_SOURCE_DIR}/tests/abi/wine_prefix.cmake)
set_tests_properties(windows_wine_prefix PROPERTIES FIXTURES_SETUP wine_prefix TIMEOUT 300)

add_test(NAME windows_c_api COMMAND ${TAVREL_WINE} ${windows_bin}/c_api_test.exe)

# Threads that end return the scratch blocks they kept: thread_local destructors in the DLL, with
# the runtime linked in, run when a Win32 thread ends.
add_test(NAME windows_thread_exit COMMAND ${TAVREL_WINE} ${windows_bin}/thread_exit.exe)

add_test(NAME windows_dll_tables
         COMMAND ${CMAKE_COMMAND} -DOBJDUMP=${TAVREL_MINGW_OBJDUMP} -DLIBRARY=${windows_bin}/Tavrel64.dll
                 -DDEF=${windows_bin}/Tavrel64.def
                 "-DEXPECTED=${TAVREL_EXPORTED_NAMES}"
                 -P ${PROJECT_SOURCE_DIR}/tests/abi/dll_tables.cmake)

add_test(NAME windows_fit_dll_tables
         COMMAND ${CMAKE_COMMAND} -DOBJDUMP=${TAVREL_MINGW_OBJDUMP} -DLIBRARY=${windows_bin}/tavrelfit.dll
                 -DDEF=${windows_bin}/tavrelfit.def
                 "-DEXPECTED=${TAVREL_FIT_EXPORTED_NAMES}"
                 -P ${PROJECT_SOURCE_DIR}/tests/abi/dll_tables.cmake)

# The DLLs, C++ runtime included, hold no fused multiply-add instruction.
add_test(NAME windows_no_fused_multiply_add
         COMMAND ${CMAKE_COMMAND} -DOBJDUMP=${TAVREL_MINGW_OBJDUMP} -DLIBRARY=${windows_bin}/Tavrel64.dll
                 -P ${PROJECT_SOURCE_DIR}/tests/abi/no_fused_multiply_add.cmake)
add_test(NAME windows_fit_no_fused_multiply_add
         COMMAND ${CMAKE_COMMAND} -DOBJDUMP=${TAVREL_MINGW_OBJDUMP} -DLIBRARY=${windows_bin}/tavrelfit.dll
                 -P ${PROJECT_SOURCE_DIR}/tests/abi/no_fused_multiply_add.cmake)

set_tests_properties(windows_wine_prefix windows_c_api windows_thread_exit windows_dll_tables windows_no_fused_multiply_add
                     windows_fit_dll_tables windows_fit_no_fused_multiply_add PROPERTIES LABELS windows)
set_tests_properties(windows_c_api windows_thread_exit PROPERTIES FIXTURES_REQUIRED wine_prefix TIMEOUT 120)
set_tests_properties(windows_wine_prefix windows_c_api windows_thread_exit PROPERTIES ENVIRONMENT "${wine_environment}")

# Each battery (cmake/SameOutput.cmake) prints the same bytes on Windows as here: its program
# beside its DLL, which it loads by file name.
get_property(batteries GLOBAL PROPERTY TAVREL_BATTERIES)
while(batteries)
  list(POP_FRONT batteries program library)
  tavrel_library_name(name ${library})
  tavrel_output(${program}_windows_x86_64 COMMAND ${TAVREL_WINE} ${windows_bin}/${program}.exe ${name}.dll
                ENVIRONMENT ${wine_environment} LABELS windows FIXTURES_REQUIRED wine_prefix)
  tavrel_same_outputs(windows_${program}_bit_identity ${program}_${TAVREL_PLATFORM} ${program}_windows_x86_64
                      LABELS windows)
endwhile()
