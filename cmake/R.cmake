# The R package (r/): its tarball built from the tree and checked as CRAN checks it, offline; the
# C batteries on the package's own shared object, and on one built with hostile compiler flags,
# against this build's outputs. Left out (with a skipped test that says what to install) without
# R and testthat, and in a cross build or a sanitizer build, whose libraries R cannot load.
if(CMAKE_CROSSCOMPILING OR TAVREL_SANITIZE OR TAVREL_FUZZ)
  return()
endif()
find_program(TAVREL_R NAMES R DOC "R, for the tests of the R package (Debian: r-base-dev)")
set(r_missing "")
if(TAVREL_R)
  execute_process(COMMAND ${TAVREL_R} --vanilla --slave -e "library(testthat)"
                  RESULT_VARIABLE no_testthat OUTPUT_QUIET ERROR_QUIET)
  if(no_testthat)
    set(r_missing "testthat (Debian: r-cran-testthat)")
  endif()
else()
  set(r_missing "R (Debian: r-base-dev, r-cran-testthat)")
endif()
if(r_missing)
  message(STATUS "The R package's tests are left out: ${r_missing} not found")
  add_test(NAME r_package COMMAND ${CMAKE_COMMAND} -E echo "R package tests skipped: ${r_missing} not found")
  set_tests_properties(r_package PROPERTIES SKIP_REGULAR_EXPRESSION "skipped" LABELS "rpackage;script")
  return()
endif()

set(r_dir ${PROJECT_BINARY_DIR}/r)
set(r_checked ${r_dir}/check/tavrel.Rcheck/tavrel/libs/tavrel${CMAKE_SHARED_LIBRARY_SUFFIX})
set(r_hostile ${r_dir}/hostile/tavrel/libs/tavrel${CMAKE_SHARED_LIBRARY_SUFFIX})
add_test(NAME r_check
         COMMAND ${CMAKE_COMMAND} -DR=${TAVREL_R} -DSOURCE=${PROJECT_SOURCE_DIR} -DBINARY=${r_dir}/check
                 -DVERSION=${PROJECT_VERSION}
                 -DBATTERY=${TAVREL_OUTPUTS_DIR}/fit_battery_${TAVREL_PLATFORM}.out
                 -P ${PROJECT_SOURCE_DIR}/tests/r/check.cmake)
set_tests_properties(r_check PROPERTIES FIXTURES_SETUP r_package
                     FIXTURES_REQUIRED output_fit_battery_${TAVREL_PLATFORM} TIMEOUT 900)
add_test(NAME r_hostile_flags
         COMMAND ${CMAKE_COMMAND} -DR=${TAVREL_R} -DTARBALL=${r_dir}/check/tavrel_${PROJECT_VERSION}.tar.gz
                 -DLIBRARY=${r_dir}/hostile -P ${PROJECT_SOURCE_DIR}/tests/r/hostile_flags.cmake)
set_tests_properties(r_hostile_flags PROPERTIES FIXTURES_REQUIRED r_package FIXTURES_SETUP r_hostile
                     TIMEOUT 600)
set_tests_properties(r_check r_hostile_flags PROPERTIES LABELS "rpackage;script")

# Both batteries on both shared objects: the same bytes as this build's libraries print.
foreach(battery IN ITEMS battery fit_battery)
  tavrel_output(${battery}_r_package COMMAND $<TARGET_FILE:${battery}> ${r_checked}
                LABELS "rpackage;script" FIXTURES_REQUIRED r_package)
  tavrel_output(${battery}_r_hostile COMMAND $<TARGET_FILE:${battery}> ${r_hostile}
                LABELS "rpackage;script" FIXTURES_REQUIRED r_hostile)
  tavrel_same_outputs(r_${battery}_bit_identity ${battery}_${TAVREL_PLATFORM} ${battery}_r_package
                      ${battery}_r_hostile LABELS "rpackage;script")
endforeach()
