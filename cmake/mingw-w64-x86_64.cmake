# Cross-compiles for 64-bit Windows with Debian's MinGW-w64 (POSIX threads,
# so std::thread and std::mutex are there) into self-contained programs.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(VYN_MINGW_HOST x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${VYN_MINGW_HOST}-gcc-posix)
set(CMAKE_CXX_COMPILER ${VYN_MINGW_HOST}-g++-posix)
set(CMAKE_RC_COMPILER ${VYN_MINGW_HOST}-windres)
set(CMAKE_FIND_ROOT_PATH /usr/${VYN_MINGW_HOST})
if(DEFINED ENV{VYN_WINDOWS_DEPS})
  list(APPEND CMAKE_FIND_ROOT_PATH $ENV{VYN_WINDOWS_DEPS})
endif()
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# No DLLs beside the programs: the C and C++ runtimes and winpthreads link in.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
