# Warnings for our own targets; Qt's and the system's headers are included as system headers.
function(tk_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wno-unused-parameter)
endfunction()
