# Builds the R package's tarball from the tree as a user does (R CMD build r, at the tree's root)
# and checks it as CRAN does, without the network: R CMD check --as-cran, without the PDF manual
# (no LaTeX). An ERROR or a WARNING fails, and so does a NOTE that r/README.md does not explain
# (those below). The package's tests hold it to this build's fit battery, BATTERY. The checked
# package stays installed in BINARY/tavrel.Rcheck for the tests that follow.
#   cmake -DR=... -DSOURCE=<tree> -DBINARY=<folder> -DVERSION=<project version> -DBATTERY=<file> -P check.cmake
cmake_minimum_required(VERSION 3.25)

# The checks whose NOTE r/README.md explains.
set(explained "checking for GNU extensions in Makefiles")

file(STRINGS ${SOURCE}/r/DESCRIPTION version REGEX "^Version:")
if(NOT version STREQUAL "Version: ${VERSION}")
  message(FATAL_ERROR "r/DESCRIPTION has ${version}, and the project is ${VERSION}: they must be one")
endif()
file(REMOVE_RECURSE ${BINARY})
file(MAKE_DIRECTORY ${BINARY})
execute_process(COMMAND ${R} CMD build ${SOURCE}/r WORKING_DIRECTORY ${BINARY} RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "R CMD build r failed: ${rc}")
endif()
set(ENV{_R_CHECK_CRAN_INCOMING_REMOTE_} false)
set(ENV{_R_CHECK_SYSTEM_CLOCK_} FALSE)
set(ENV{MAKEFLAGS} -j2)
set(ENV{TAVREL_FIT_BATTERY} ${BATTERY})
execute_process(COMMAND ${R} CMD check --as-cran --no-manual tavrel_${VERSION}.tar.gz
                WORKING_DIRECTORY ${BINARY} RESULT_VARIABLE rc)
file(STRINGS ${BINARY}/tavrel.Rcheck/00check.log findings REGEX "\\.\\.\\. .*(NOTE|WARNING|ERROR)$")
set(unexplained "")
foreach(finding IN LISTS findings)
  string(REGEX REPLACE "^\\* (.*) \\.\\.\\. .*$" "\\1" check "${finding}")
  if(NOT finding MATCHES "NOTE$" OR NOT check IN_LIST explained)
    list(APPEND unexplained "${finding}")
  endif()
endforeach()
if(NOT rc EQUAL 0 OR unexplained)
  list(JOIN unexplained "\n  " text)
  message(FATAL_ERROR "R CMD check: ${rc}\n  ${text}\n(see ${BINARY}/tavrel.Rcheck/00check.log)")
endif()
message(STATUS "R CMD check --as-cran: no ERROR or WARNING, no NOTE but those r/README.md explains")
