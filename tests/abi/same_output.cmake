# Runs REFERENCE (with the arguments REFERENCE_ARGS), then PROGRAM through LAUNCHER (empty for none), and expects both to succeed with
# the same standard output, byte for byte. Both outputs are kept in OUTPUT_DIR for a diff.
cmake_minimum_required(VERSION 3.25)

get_filename_component(reference_name ${REFERENCE} NAME)
get_filename_component(program_name ${PROGRAM} NAME)
set(reference_file ${OUTPUT_DIR}/${reference_name}.out)
set(program_file ${OUTPUT_DIR}/${program_name}.out)

# Into files: an output variable would lose the carriage return of every "\r\n".
execute_process(COMMAND ${REFERENCE} ${REFERENCE_ARGS} OUTPUT_FILE ${reference_file} RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${REFERENCE} failed: ${rc}")
endif()
execute_process(COMMAND ${LAUNCHER} ${PROGRAM} OUTPUT_FILE ${program_file} RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${PROGRAM} failed: ${rc}")
endif()

file(SIZE ${reference_file} size)
if(size EQUAL 0)
  message(FATAL_ERROR "${REFERENCE} printed nothing")
endif()
file(SHA256 ${reference_file} expected_hash)
file(SHA256 ${program_file} actual_hash)
if(NOT actual_hash STREQUAL expected_hash)
  # The first line that differs, for the log. file(READ) drops carriage returns: a difference in
  # them alone (or in a last line end) leaves every line the same.
  file(READ ${reference_file} expected)
  file(READ ${program_file} actual)
  set(number 1)
  while(TRUE)
    string(FIND "${expected}" "\n" e)
    string(FIND "${actual}" "\n" a)
    string(SUBSTRING "${expected}" 0 ${e} expected_line)
    string(SUBSTRING "${actual}" 0 ${a} actual_line)
    if(NOT expected_line STREQUAL actual_line OR e EQUAL -1 OR a EQUAL -1)
      break()
    endif()
    math(EXPR e "${e} + 1")
    math(EXPR a "${a} + 1")
    string(SUBSTRING "${expected}" ${e} -1 expected)
    string(SUBSTRING "${actual}" ${a} -1 actual)
    math(EXPR number "${number} + 1")
  endwhile()
  if(expected_line STREQUAL actual_line)
    message(FATAL_ERROR "the outputs differ in their line ends alone:\n"
                        "  cmp ${reference_file} ${program_file}")
  endif()
  string(SUBSTRING "${expected_line}" 0 200 expected_line)
  string(SUBSTRING "${actual_line}" 0 200 actual_line)
  message(FATAL_ERROR "the outputs differ from line ${number} on:\n"
                      "  ${reference_name}: ${expected_line}\n  ${program_name}: ${actual_line}\n"
                      "  diff ${reference_file} ${program_file}")
endif()
message(STATUS "${reference_name} and ${program_name}: the same ${size} bytes")
