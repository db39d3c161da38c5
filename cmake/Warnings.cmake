# Warnings for our own targets; Qt's and the system's headers are included as system headers.
# TK_WERROR (on in the test script, so CI) turns every warning into an error.
# Every target, tests included, also keeps the stricter rules: no implicit const char * to QString,
# connect() always with a context object, no C-style casts, virtual destructors where virtual
# functions are. Qt acts on QT_NO_CONTEXTLESS_CONNECT from 6.7 on; the 6.4 of Debian 12 ignores it.
option(TK_WERROR "Treat warnings as errors" OFF)
function(tk_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wno-unused-parameter
                         $<$<COMPILE_LANGUAGE:CXX>:-Wold-style-cast> $<$<COMPILE_LANGUAGE:CXX>:-Wnon-virtual-dtor>)
  target_compile_definitions(${target} PRIVATE QT_NO_CAST_FROM_ASCII QT_NO_CONTEXTLESS_CONNECT)
  if(TK_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()
