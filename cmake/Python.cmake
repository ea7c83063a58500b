# Tests written in Python with pytest, numpy and pandas. Debian's interpreter has them, so /usr/bin
# comes first; without them the Python tests are left out, with a warning. A cross build leaves
# them out too: the interpreter is the host's, and cannot load the target's library.
find_program(TAVREL_PYTHON NAMES python3 HINTS /usr/bin
             DOC "Python 3 with numpy, pytest and pandas, for the tests")
if(TAVREL_PYTHON)
  execute_process(COMMAND ${TAVREL_PYTHON} -c "import numpy, pytest, pandas"
                  RESULT_VARIABLE TAVREL_PYTHON_MISSING OUTPUT_QUIET ERROR_QUIET)
endif()
if(CMAKE_CROSSCOMPILING)
  message(STATUS "Cross build: the Python tests are left out")
  set(TAVREL_PYTHON_MISSING TRUE)
elseif(NOT TAVREL_PYTHON OR TAVREL_PYTHON_MISSING)
  message(WARNING "No Python 3 with numpy, pytest and pandas (${TAVREL_PYTHON}): the Python tests are left out. "
                  "Set TAVREL_PYTHON to an interpreter that has them.")
endif()

# tavrel_pytest(name file [VAR=value...]): runs the pytest file with the built libraries in
# TAVREL_LIBRARY and TAVREL_FIT_LIBRARY and the further environment given.
function(tavrel_pytest name file)
  if(NOT TAVREL_PYTHON OR TAVREL_PYTHON_MISSING)
    return()
  endif()
  add_test(NAME ${name} COMMAND ${TAVREL_PYTHON} -m pytest -q -p no:cacheprovider ${file}
           WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
  tavrel_python_environment(${name} ${ARGN})
endfunction()

# tavrel_python_environment(name [VAR=value...]): the environment of a test that runs the package,
# the built libraries in TAVREL_LIBRARY and TAVREL_FIT_LIBRARY, and the further variables given.
function(tavrel_python_environment name)
  set(sanitizer "")
  if(TAVREL_SANITIZE)
    # The interpreter is not instrumented: the runtime comes first, and the interpreter's own
    # blocks, held until exit by design, are not reported as leaks.
    set(sanitizer "LD_PRELOAD=${TAVREL_SANITIZE_PRELOAD};ASAN_OPTIONS=detect_leaks=0")
  endif()
  set_tests_properties(${name} PROPERTIES
    ENVIRONMENT "TAVREL_LIBRARY=$<TARGET_FILE:tavrel>;TAVREL_FIT_LIBRARY=$<TARGET_FILE:tavrelfit>;PYTHONDONTWRITEBYTECODE=1;${sanitizer};${ARGN}"
    LABELS script)  # run by an interpreter: left out of the valgrind run
endfunction()
