# Runs COMMAND (a launcher such as wine or qemu-aarch64 with its arguments, if the program needs
# one, then the program and its arguments) and keeps its standard output in OUTPUT. The program
# must succeed and print something. The output is written beside OUTPUT and renamed when complete,
# so that a run that fails never leaves an output that a comparison could take for its own.
cmake_minimum_required(VERSION 3.25)

list(JOIN COMMAND " " command)
get_filename_component(folder ${OUTPUT} DIRECTORY)
file(MAKE_DIRECTORY ${folder})
file(REMOVE ${OUTPUT})
# Into a file: an output variable would lose the carriage return of every "\r\n".
execute_process(COMMAND ${COMMAND} OUTPUT_FILE ${OUTPUT}.part RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${command}\nfailed: ${rc}")
endif()
file(SIZE ${OUTPUT}.part size)
if(size EQUAL 0)
  message(FATAL_ERROR "${command}\nprinted nothing")
endif()
file(RENAME ${OUTPUT}.part ${OUTPUT})
message(STATUS "${size} bytes in ${OUTPUT}")
