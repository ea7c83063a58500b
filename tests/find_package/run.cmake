# Installs the build into PREFIX, then uses it as a program outside the project would: the
# consumer built with find_package, the same program compiled by CC with the flags of pkg-config
# (when PKG_CONFIG is given), and the installed Python package (when PYTHON is given), with nothing
# of the build tree in reach. The programs are built with FLAGS (the sanitizers of the build, if
# any); PRELOAD names the sanitizer runtime that the interpreter then needs.
string(REPLACE ";" " " flags "${FLAGS}")
function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "failed: ${ARGN}\n${out}")
  endif()
  set(out "${out}" PARENT_SCOPE)
endfunction()

file(REMOVE_RECURSE ${PREFIX} ${WORK})
run(${CMAKE_COMMAND} --install ${BUILD} --prefix ${PREFIX})

run(${CMAKE_COMMAND} -S ${SOURCE} -B ${WORK} -G Ninja -DCMAKE_PREFIX_PATH=${PREFIX} -DCMAKE_BUILD_TYPE=Release
    "-DCMAKE_C_FLAGS=${flags}" "-DCMAKE_EXE_LINKER_FLAGS=${flags}")
run(${CMAKE_COMMAND} --build ${WORK})
run(${WORK}/consumer)
message(STATUS "find_package: ${out}")
run(${WORK}/consumer_old_name)
run(${WORK}/consumer_fit)
message(STATUS "find_package: ${out}")

# The installed .pc file finds its prefix from its own place, not from the configured prefix.
if(PKG_CONFIG)
  set(ENV{PKG_CONFIG_PATH} ${PREFIX}/${LIBDIR}/pkgconfig)
  run(${PKG_CONFIG} --cflags --libs tavrel)
  separate_arguments(pc_flags UNIX_COMMAND "${out}")
  run(${CC} ${FLAGS} ${SOURCE}/consumer.c ${pc_flags} -o ${WORK}/consumer_pc)
  run(${PKG_CONFIG} --variable=libdir tavrel)
  string(STRIP "${out}" libdir)
  run(${CMAKE_COMMAND} -E env LD_LIBRARY_PATH=${libdir} ${WORK}/consumer_pc)
  message(STATUS "pkg-config: ${out}")
  run(${PKG_CONFIG} --cflags --libs tavrelfit)
  separate_arguments(pc_flags UNIX_COMMAND "${out}")
  run(${CC} ${FLAGS} ${SOURCE}/consumer_fit.c ${pc_flags} -o ${WORK}/consumer_fit_pc)
  run(${CMAKE_COMMAND} -E env LD_LIBRARY_PATH=${libdir} ${WORK}/consumer_fit_pc)
  message(STATUS "pkg-config: ${out}")
endif()

if(PYTHON)
  set(sanitizer "")
  if(PRELOAD)
    set(sanitizer LD_PRELOAD=${PRELOAD} ASAN_OPTIONS=detect_leaks=0)
  endif()
  run(${CMAKE_COMMAND} -E env --unset=TAVREL_LIBRARY --unset=TAVREL_FIT_LIBRARY --unset=LD_LIBRARY_PATH ${sanitizer}
      PYTHONPATH=${PREFIX}/${PYTHONDIR} ${PYTHON} ${SOURCE}/consumer.py ${PREFIX} ${VERSION})
  message(STATUS "${out}")
endif()
