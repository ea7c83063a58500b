# tavrel_warnings(target): the warning set of the project's own code.
function(tavrel_warnings target)
  if(MSVC)
    target_compile_options(${target} PRIVATE /W4 $<$<BOOL:${TAVREL_WERROR}>:/WX>)
  else()
    target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wshadow
                           $<$<BOOL:${TAVREL_WERROR}>:-Werror>)
  endif()
endfunction()
