# Warnings for our own targets; Qt's and the system's headers are included as system headers.
# TK_WERROR (on in the test script, so CI) turns every warning into an error.
option(TK_WERROR "Treat warnings as errors" OFF)
function(tk_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wno-unused-parameter)
  if(TK_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()

# The stricter rules new code is written to (the whole project follows later): no implicit
# const char * to QString, connect() always with a context object, no C-style casts, virtual
# destructors where virtual functions are.
function(tk_strict target)
  target_compile_definitions(${target} PRIVATE QT_NO_CAST_FROM_ASCII QT_NO_CONTEXTLESS_CONNECT)
  target_compile_options(${target} PRIVATE -Wold-style-cast -Wnon-virtual-dtor)
endfunction()
# The same for single new files of a target that is not there yet.
function(tk_strict_sources)
  set_source_files_properties(${ARGN} PROPERTIES
    COMPILE_DEFINITIONS "QT_NO_CAST_FROM_ASCII;QT_NO_CONTEXTLESS_CONNECT"
    COMPILE_OPTIONS "-Wold-style-cast;-Wnon-virtual-dtor")
endfunction()
