# Cross-building for 64-bit Windows on Debian with the MinGW-w64 toolchain.
# The -posix compilers are named on purpose: their runtime has std::thread
# and std::mutex, which the -win32 variant lacks.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(VELQ_MINGW_PREFIX x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${VELQ_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${VELQ_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${VELQ_MINGW_PREFIX}-windres)
set(CMAKE_AR ${VELQ_MINGW_PREFIX}-gcc-ar-posix CACHE FILEPATH "archiver")
set(CMAKE_RANLIB ${VELQ_MINGW_PREFIX}-gcc-ranlib-posix CACHE FILEPATH "archive indexer")

# Libraries and headers only from the target's sysroot and the folders
# named on the command line (CMAKE_PREFIX_PATH, MARIADB_ROOT, GTest_ROOT);
# programs from the build machine.
set(CMAKE_FIND_ROOT_PATH /usr/${VELQ_MINGW_PREFIX} ${CMAKE_PREFIX_PATH})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Every program links its C and C++ runtimes and the threading library in
# statically: an .exe needs no DLL beside it.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

# pkg-config of the build machine would offer its own (Linux) libraries;
# the target's pkg-config knows only the target's.
set(PKG_CONFIG_EXECUTABLE ${VELQ_MINGW_PREFIX}-pkg-config CACHE FILEPATH "pkg-config for the target")
