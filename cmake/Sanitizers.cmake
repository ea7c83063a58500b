# TAVREL_SANITIZE: every target built with AddressSanitizer and UndefinedBehaviorSanitizer, any
# finding fatal. Programs that are not built here but load the library (the Python interpreter)
# need the runtime preloaded: TAVREL_SANITIZE_PRELOAD names it.
# TAVREL_FUZZ: the libFuzzer targets of tests/fuzz (Clang), with the same sanitizers.
option(TAVREL_SANITIZE "Build everything with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)
option(TAVREL_FUZZ "Build the libFuzzer targets (Clang only)" OFF)

set(TAVREL_SANITIZE_FLAGS -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
if(TAVREL_SANITIZE)
  add_compile_options(${TAVREL_SANITIZE_FLAGS})
  add_link_options(${TAVREL_SANITIZE_FLAGS})
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libasan.so
                  OUTPUT_VARIABLE TAVREL_SANITIZE_PRELOAD OUTPUT_STRIP_TRAILING_WHITESPACE)
endif()

if(TAVREL_FUZZ AND NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  message(FATAL_ERROR "TAVREL_FUZZ needs Clang with libFuzzer (Debian: clang, libclang-rt-14-dev); "
                      "configure with the fuzz preset or -DCMAKE_CXX_COMPILER=clang++")
endif()
