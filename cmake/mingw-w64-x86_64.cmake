# Cross build for 64-bit Windows with Debian's MinGW-w64 compilers:
#   cmake -S . -B build-win -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake
# The posix thread model gives std::thread and std::mutex; the runtime is
# linked statically, so kestraview.exe needs no DLL beside it. Programs built
# here run under wine (the tests, through CMAKE_CROSSCOMPILING_EMULATOR).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)

set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

# The header-only libraries of the host, without the rest of its /usr/include
# (whose C library is not Windows'): Eigen by its package file, Boost through a
# folder that holds only it. GoogleTest is built from Debian's source package.
set(Eigen3_DIR /usr/share/eigen3/cmake CACHE PATH "Eigen's package folder")
set(KV_HOST_HEADERS /usr/include/boost CACHE STRING "Header-only library folders of the host")
set(KV_GTEST_SOURCE /usr/src/googletest CACHE PATH "GoogleTest sources built with the program")

find_program(KV_WINE NAMES wine wine64)
if(KV_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${KV_WINE})
  # wine shows the host's / as drive Z:, while the tests' own folders lie on C:.
  set(KV_HOST_DRIVE "Z:" CACHE STRING "Drive of the host's folders in the programs built here")
endif()
