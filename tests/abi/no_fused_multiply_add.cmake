# Disassembles LIBRARY with OBJDUMP and fails on any fused multiply-add instruction: on x86-64 the
# FMA3 and FMA4 forms (vfmadd231pd, vfnmsubsd, vfmaddpd, ...), on aarch64 fmadd, fmsub, fnmadd,
# fnmsub, the vector fmla and fmls, and SVE's fmad, fmsb, fnmad and fnmsb. Every product must be rounded before it is added, and a
# compiler that contracts a*b + c, or a kernel that asks for it, would break that.
cmake_minimum_required(VERSION 3.25)

execute_process(COMMAND ${OBJDUMP} -d --no-show-raw-insn ${LIBRARY}
                OUTPUT_VARIABLE listing RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${OBJDUMP} -d failed on ${LIBRARY}")
endif()
set(fused "[ \t](v?fn?m(ad|sb|sub)[0-9a-z]*|fml[as][0-9a-z]*)[ \t\n]")
string(REGEX MATCHALL "[^\n]*${fused}[^\n]*" found "${listing}")
if(found)
  list(LENGTH found count)
  list(GET found 0 first)
  message(FATAL_ERROR "${LIBRARY} holds ${count} fused multiply-add instructions, the first:\n${first}")
endif()
string(REGEX MATCHALL "\n[ \t]*[0-9a-f]+:" instructions "${listing}")
list(LENGTH instructions count)
message(STATUS "no fused multiply-add among the ${count} instructions of ${LIBRARY}")
