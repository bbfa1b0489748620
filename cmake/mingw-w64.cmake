# Cross-compiling for 64-bit Windows with Debian's mingw-w64 (posix thread model, for std::thread).
# The libraries come from a prefix of static cross builds (tools/build-windows.sh makes it), named
# by QV_WIN_PREFIX (cache variable or environment); the programs run under wine.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)

if(NOT QV_WIN_PREFIX)
  set(QV_WIN_PREFIX "$ENV{QV_WIN_PREFIX}")
endif()
set(QV_WIN_PREFIX "${QV_WIN_PREFIX}" CACHE PATH "Prefix of the cross-built libraries")
# The compiler checks read this file again in projects of their own; they get the prefix too.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES QV_WIN_PREFIX)
set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32 "${QV_WIN_PREFIX}")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# pkg-config looks only at the cross libraries: the prefix's and mingw's own zlib.
set(ENV{PKG_CONFIG_LIBDIR}
    "${QV_WIN_PREFIX}/lib/pkgconfig:/usr/x86_64-w64-mingw32/lib/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")
set(ZLIB_USE_STATIC_LIBS ON)

set(CMAKE_CROSSCOMPILING_EMULATOR wine)
# Everything static: the programs import only Windows' own DLLs.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
# mingw's math.h declares M_PI in strict C++ only when asked; glibc's does so always.
set(CMAKE_C_FLAGS_INIT "-D_USE_MATH_DEFINES")
set(CMAKE_CXX_FLAGS_INIT "-D_USE_MATH_DEFINES")
