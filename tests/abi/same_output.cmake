# Expects the files OUTPUTS (two or more) to hold the same bytes: each is compared with the first,
# and the first line that differs is named.
cmake_minimum_required(VERSION 3.25)

list(POP_FRONT OUTPUTS reference_file)
get_filename_component(reference_name ${reference_file} NAME)
file(SHA256 ${reference_file} expected_hash)
file(SIZE ${reference_file} size)
foreach(program_file IN LISTS OUTPUTS)
  get_filename_component(program_name ${program_file} NAME)
  file(SHA256 ${program_file} actual_hash)
  if(actual_hash STREQUAL expected_hash)
    message(STATUS "${reference_name} and ${program_name}: the same ${size} bytes")
    continue()
  endif()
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
endforeach()
