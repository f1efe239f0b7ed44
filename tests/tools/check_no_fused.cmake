# Checks that the built library holds no fused multiply-add instruction: doubles are evaluated in the
# order written, each product rounded before it is added, or transforms would differ in their bytes
# between processors and compilers. AArch64 has these instructions in every processor and GCC fuses
# a*b+c there unless told not to; on x86-64 they would come from an -mfma or -march flag. Run with
# cmake -P and LIBRARY and OBJDUMP set.
execute_process(COMMAND ${OBJDUMP} -d --no-show-raw-insn ${LIBRARY} RESULT_VARIABLE rc
                OUTPUT_VARIABLE dump ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${OBJDUMP} -d ${LIBRARY} failed (${rc}): ${err}")
endif()
string(LENGTH "${dump}" length)
if(length LESS 100000)
  message(FATAL_ERROR "${OBJDUMP} printed no code for ${LIBRARY}")
endif()
# AArch64: fmadd, fmsub, fnmadd, fnmsub (scalar) and fmla, fmls, fmlal (vector). x86: vfmadd...,
# vfmsub..., vfnmadd..., vfnmsub..., vfmaddsub... and the four-operand vfmadd...ps of FMA4.
string(REGEX MATCHALL "\n[^\n]*\t(v?fn?m(add|sub)[a-z0-9]*|fml[as][a-z0-9]*)[ \t][^\n]*" fused
       "${dump}")
list(LENGTH fused count)
if(count GREATER 0)
  list(SUBLIST fused 0 10 shown)
  string(REPLACE ";" "" shown "${shown}")
  message(FATAL_ERROR "${count} fused multiply-add instructions in ${LIBRARY}, among them:${shown}")
endif()
message(STATUS "no fused multiply-add instruction in ${LIBRARY}")
