# Cross-compiling for 64-bit Windows with Debian's mingw-w64 (posix threads: std::thread and
# std::mutex need them). Used for the libraries of the Windows toolchain and, through
# tube_keeper.cmake, for the program. TK_WINDOWS_PREFIX (environment) names a prefix of
# cross-built libraries to search beside the mingw-w64 system folder.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(TK_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${TK_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${TK_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${TK_MINGW_TRIPLE}-windres)
set(CMAKE_AR ${TK_MINGW_TRIPLE}-ar CACHE FILEPATH "")
set(CMAKE_RANLIB ${TK_MINGW_TRIPLE}-ranlib CACHE FILEPATH "")

# Headers, libraries and packages only from the target's folders; programs (moc, uic, rcc, the
# compilers) from the build machine.
set(CMAKE_FIND_ROOT_PATH /usr/${TK_MINGW_TRIPLE})
if(DEFINED ENV{TK_WINDOWS_PREFIX})
  list(PREPEND CMAKE_FIND_ROOT_PATH "$ENV{TK_WINDOWS_PREFIX}")
endif()
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# zlib is Debian's libz-mingw-w64-dev, always linked statically (its DLL would have to ship beside
# the program).
set(ZLIB_USE_STATIC_LIBS ON)
set(ZLIB_INCLUDE_DIR /usr/${TK_MINGW_TRIPLE}/include CACHE PATH "")
set(ZLIB_LIBRARY /usr/${TK_MINGW_TRIPLE}/lib/libz.a CACHE FILEPATH "")
