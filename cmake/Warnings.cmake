# Warnings for our own targets; Qt's and the system's headers are included as system headers.
# TK_WERROR (on in the test script, so CI) turns every warning into an error.
option(TK_WERROR "Treat warnings as errors" OFF)
function(tk_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wno-unused-parameter)
  if(TK_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()
