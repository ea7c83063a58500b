# The same output on every platform. A battery is a program that calls a library, loaded from the
# path (or file name) given as its argument, and prints every result as its bits. It runs here and,
# built by the sub-builds, for Windows under Wine (cmake/Windows.cmake) and for Linux aarch64 under
# qemu (cmake/Aarch64.cmake); each of those outputs must equal the output here, byte for byte.
#
# tavrel_output(<name> COMMAND [<launcher>...] <program> [<argument>...] [ENVIRONMENT <var=value>...]
#               [LABELS <label>...] [FIXTURES_REQUIRED <fixture>...])
#   A test, output_<name>, that runs the command and keeps its standard output in
#   <build>/outputs/<name>.out. It sets up the fixture output_<name>.
# tavrel_same_outputs(<test> <name>... [LABELS <label>...])
#   A test that the outputs of those names (two or more) are the same bytes; it requires them.
# tavrel_battery(<program> <library>)
#   Declares a battery (both are targets of this build): its output here, <program>_<platform>
#   (linux_x86_64, say), and an entry in TAVREL_BATTERIES, the list of program and library pairs
#   that the sub-builds run and compare. A second library's battery needs this one call, and its
#   program built in the sub-builds beside the first battery's.

set(TAVREL_OUTPUTS_DIR ${PROJECT_BINARY_DIR}/outputs)
string(TOLOWER "${CMAKE_SYSTEM_NAME}_${CMAKE_SYSTEM_PROCESSOR}" TAVREL_PLATFORM)

function(tavrel_output name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "COMMAND;ENVIRONMENT;LABELS;FIXTURES_REQUIRED")
  add_test(NAME output_${name}
           COMMAND ${CMAKE_COMMAND} "-DCOMMAND=${arg_COMMAND}" -DOUTPUT=${TAVREL_OUTPUTS_DIR}/${name}.out
                   -P ${PROJECT_SOURCE_DIR}/tests/abi/run_output.cmake)
  set_tests_properties(output_${name} PROPERTIES FIXTURES_SETUP output_${name} TIMEOUT 300)
  foreach(property ENVIRONMENT LABELS FIXTURES_REQUIRED)
    if(arg_${property})
      set_tests_properties(output_${name} PROPERTIES ${property} "${arg_${property}}")
    endif()
  endforeach()
endfunction()

function(tavrel_same_outputs test)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "LABELS")
  set(files "")
  set(fixtures "")
  foreach(name IN LISTS arg_UNPARSED_ARGUMENTS)
    list(APPEND files ${TAVREL_OUTPUTS_DIR}/${name}.out)
    list(APPEND fixtures output_${name})
  endforeach()
  add_test(NAME ${test} COMMAND ${CMAKE_COMMAND} "-DOUTPUTS=${files}"
                                -P ${PROJECT_SOURCE_DIR}/tests/abi/same_output.cmake)
  set_tests_properties(${test} PROPERTIES FIXTURES_REQUIRED "${fixtures}")
  if(arg_LABELS)
    set_tests_properties(${test} PROPERTIES LABELS "${arg_LABELS}")
  endif()
endfunction()

function(tavrel_battery program library)
  # In a cross build the program runs under the emulator of the toolchain file.
  tavrel_output(${program}_${TAVREL_PLATFORM}
                COMMAND ${CMAKE_CROSSCOMPILING_EMULATOR} $<TARGET_FILE:${program}> $<TARGET_FILE:${library}>
                LABELS script)  # run through CMake: left out of the valgrind run
  set_property(GLOBAL APPEND PROPERTY TAVREL_BATTERIES ${program} ${library})
endfunction()

# tavrel_library_name(<variable> <library>): the library's file name without prefix or suffix.
function(tavrel_library_name variable library)
  get_target_property(name ${library} OUTPUT_NAME)
  if(NOT name)
    set(name ${library})
  endif()
  set(${variable} ${name} PARENT_SCOPE)
endfunction()
