# The program for Windows, cross-built against the toolchain of tools/windows/build-toolchain.sh;
# tools/windows/build.sh configures a build folder with this file, as
#   cmake -S . -B build-windows -G Ninja -DCMAKE_TOOLCHAIN_FILE=tools/windows/tube_keeper.cmake \
#         -DTK_WINDOWS_TOOLCHAIN=<the folder the script printed>
# (or TK_WINDOWS_TOOLCHAIN in the environment). The result is one static tube_keeper.exe that needs
# only Windows' own DLLs.
if(NOT TK_WINDOWS_TOOLCHAIN AND DEFINED ENV{TK_WINDOWS_TOOLCHAIN})
  set(TK_WINDOWS_TOOLCHAIN "$ENV{TK_WINDOWS_TOOLCHAIN}")
endif()
if(NOT TK_WINDOWS_TOOLCHAIN OR NOT EXISTS "${TK_WINDOWS_TOOLCHAIN}/lib/cmake/Qt6/Qt6Config.cmake")
  message(FATAL_ERROR "TK_WINDOWS_TOOLCHAIN must name the folder that tools/windows/build-toolchain.sh printed")
endif()
# try_compile projects read this file again without the cache: they get the folder this way.
set(ENV{TK_WINDOWS_TOOLCHAIN} "${TK_WINDOWS_TOOLCHAIN}")
set(ENV{TK_WINDOWS_PREFIX} "${TK_WINDOWS_TOOLCHAIN}")
include("${CMAKE_CURRENT_LIST_DIR}/mingw-w64.cmake")

set(CMAKE_PREFIX_PATH "${TK_WINDOWS_TOOLCHAIN}")
# moc, uic and rcc of the installed Qt of the same version.
set(QT_HOST_PATH /usr)
set(QT_HOST_PATH_CMAKE_DIR /usr/lib/x86_64-linux-gnu/cmake)

# One file: the C and C++ runtimes and winpthreads linked in.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

# Qt's MySQL driver links the delay-load import library of libmysql32.dll: Windows loads that DLL
# at the driver's first call, by which time the program has loaded it from its configuration folder.
set(MySQL_INCLUDE_DIR "${TK_WINDOWS_TOOLCHAIN}/include/mariadb" CACHE PATH "")
set(MySQL_LIBRARY "${TK_WINDOWS_TOOLCHAIN}/lib/libmysql32-delayload.a" CACHE FILEPATH "")
# The client library the program carries as its resource LIBMYSQL.
set(TK_WINDOWS_MYSQL_CLIENT_DLL "${TK_WINDOWS_TOOLCHAIN}/bin/libmariadb.dll")

# Qt's Chinese texts, embedded in the program: Debian's qt6-translations-l10n of the same Qt version.
set(TK_QT_TRANSLATIONS_DIR /usr/share/qt6/translations CACHE PATH "Folder of qtbase_zh_CN.qm")

# pkg-config finds the cross-built curl, libsodium and libxlsxwriter, never the build machine's.
set(ENV{PKG_CONFIG_LIBDIR} "${TK_WINDOWS_TOOLCHAIN}/lib/pkgconfig:/usr/x86_64-w64-mingw32/lib/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")

# CTest runs the cross-built tests under wine (tools/windows/run-tests.sh sets up its prefix).
foreach(tk_wine /usr/lib/wine/wine64 /usr/bin/wine64 /usr/bin/wine)
  if(EXISTS "${tk_wine}")
    set(CMAKE_CROSSCOMPILING_EMULATOR "${tk_wine}")
    break()
  endif()
endforeach()
