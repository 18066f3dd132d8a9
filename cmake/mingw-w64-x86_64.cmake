# Cross-compiling for 64-bit Windows with Debian's mingw-w64 (the posix thread model, which
# std::thread, std::jthread and Asio's threads need).
#
# QUORVAN_WINDOWS_PREFIX names the folder of the cross-built dependencies (scripts/windows/deps.sh
# prints it); only that folder and the toolchain's own sysroot are searched, so no header or
# library of the build machine can slip into a Windows program.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(CMAKE_SYSTEM_VERSION 10.0)

set(QUORVAN_MINGW x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${QUORVAN_MINGW}-gcc-posix)
set(CMAKE_CXX_COMPILER ${QUORVAN_MINGW}-g++-posix)
set(CMAKE_RC_COMPILER ${QUORVAN_MINGW}-windres)

if(NOT QUORVAN_WINDOWS_PREFIX AND DEFINED ENV{QUORVAN_WINDOWS_PREFIX})
  set(QUORVAN_WINDOWS_PREFIX $ENV{QUORVAN_WINDOWS_PREFIX})
endif()
set(QUORVAN_WINDOWS_PREFIX "${QUORVAN_WINDOWS_PREFIX}" CACHE PATH "cross-built dependencies")
# try_compile projects run this file again without the cache: hand the prefix on to them.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES QUORVAN_WINDOWS_PREFIX)

set(CMAKE_FIND_ROOT_PATH /usr/${QUORVAN_MINGW} ${QUORVAN_WINDOWS_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# pkg-config must read the cross-built .pc files only, never the build machine's.
set(ENV{PKG_CONFIG_LIBDIR} "${QUORVAN_WINDOWS_PREFIX}/lib/pkgconfig:${QUORVAN_WINDOWS_PREFIX}/share/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")
set(ENV{PKG_CONFIG_SYSROOT_DIR} "")

# Windows 10 and later; Asio needs the version to pick its I/O completion port features.
add_compile_definitions(_WIN32_WINNT=0x0A00 WINVER=0x0A00 UNICODE _UNICODE NOMINMAX WIN32_LEAN_AND_MEAN)
# One self-contained executable each: no libstdc++, libgcc or winpthread DLL beside it.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

# Test programs run through wine (CTest, gtest_discover_tests).
find_program(QUORVAN_WINE64 NAMES wine64 PATHS /usr/lib/wine NO_DEFAULT_PATH)
if(QUORVAN_WINE64)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${QUORVAN_WINE64})
endif()
