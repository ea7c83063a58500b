# Lists the dynamic symbols that LIBRARY defines and expects exactly the names in EXPECTED.
include(${CMAKE_CURRENT_LIST_DIR}/expect_names.cmake)
execute_process(COMMAND ${NM} -D --defined-only ${LIBRARY}
                OUTPUT_VARIABLE listing RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "nm failed on ${LIBRARY}")
endif()
string(REPLACE "\n" ";" lines "${listing}")
set(names "")
foreach(line IN LISTS lines)
  # "address type name"; the version node that a version script defines is type A and not a symbol.
  if(line MATCHES "^[0-9a-fA-F]* ([A-Za-z]) ([^ @]+)")
    if(NOT CMAKE_MATCH_1 STREQUAL "A")
      list(APPEND names ${CMAKE_MATCH_2})
    endif()
  endif()
endforeach()
expect_names("exported" ${names})
message(STATUS "exported exactly: ${names}")
