# Installs the build into PREFIX, then configures, builds and runs the consumer against it, built
# with FLAGS (the sanitizers of the build, if any).
string(REPLACE ";" " " flags "${FLAGS}")
foreach(step
    "${CMAKE_COMMAND};--install;${BUILD};--prefix;${PREFIX}"
    "${CMAKE_COMMAND};-S;${SOURCE};-B;${WORK};-G;Ninja;-DCMAKE_PREFIX_PATH=${PREFIX};-DCMAKE_BUILD_TYPE=Release;-DCMAKE_C_FLAGS=${flags};-DCMAKE_EXE_LINKER_FLAGS=${flags}"
    "${CMAKE_COMMAND};--build;${WORK}"
    "${WORK}/consumer")
  execute_process(COMMAND ${step} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "failed: ${step}\n${out}")
  endif()
endforeach()
message(STATUS "${out}")
