# The tool's reading of its input, without its command line: the CSV reader, the numbers, the
# choice of rows, the weights, the grid, the sizes and the outputs. Shared by the tool and by the
# fuzz target of its grid paths (tests/fuzz), which builds without the tool.
set(TAVREL_TOOL_INPUT_SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/numbers.cpp
    ${CMAKE_CURRENT_LIST_DIR}/csv.cpp
    ${CMAKE_CURRENT_LIST_DIR}/rows.cpp
    ${CMAKE_CURRENT_LIST_DIR}/observe.cpp
    ${CMAKE_CURRENT_LIST_DIR}/sizes.cpp
    ${CMAKE_CURRENT_LIST_DIR}/grid_input.cpp)
