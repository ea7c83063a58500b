# Installs the R package's tarball with compiler flags that break the floating-point rules
# (fast-math, contraction into fused multiply-adds, -O3 for this processor) in the user's
# Makevars, which R puts on every compile line after its own: the package's Makevars must still
# have the last word, -ffp-contract=off -fno-fast-math on every line of the libraries' sources,
# so that the batteries that follow print the same bytes.
#   cmake -DR=... -DTARBALL=<tavrel_x.y.z.tar.gz> -DLIBRARY=<folder> -P hostile_flags.cmake
cmake_minimum_required(VERSION 3.25)

file(REMOVE_RECURSE ${LIBRARY})
file(MAKE_DIRECTORY ${LIBRARY})
set(flags "-O3 -march=native -ffast-math -ffp-contract=fast")
file(WRITE ${LIBRARY}/Makevars "CXX17FLAGS = ${flags}\nCFLAGS = ${flags}\n")
set(ENV{R_MAKEVARS_USER} ${LIBRARY}/Makevars)
set(ENV{MAKEFLAGS} -j2)
execute_process(COMMAND ${R} CMD INSTALL --library=${LIBRARY} ${TARBALL}
                OUTPUT_VARIABLE log ERROR_VARIABLE log RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "R CMD INSTALL failed: ${rc}\n${log}")
endif()
string(REGEX MATCHALL "[^\n]* -c (src/[^ ]*\\.cpp|glue\\.c)[^\n]*" lines "${log}")
list(LENGTH lines compiled)
if(compiled LESS 10)
  message(FATAL_ERROR "the install log shows ${compiled} compile lines:\n${log}")
endif()
foreach(line IN LISTS lines)
  if(NOT line MATCHES "-ffast-math -ffp-contract=fast .*-ffp-contract=off -fno-fast-math -c ")
    message(FATAL_ERROR "a compile line without the hostile flags or without the package's last:\n${line}")
  endif()
endforeach()
message(STATUS "${compiled} compile lines, each with ${flags} and then -ffp-contract=off -fno-fast-math")
