# What both MinGW-w64 toolchain files share; TIDY_MINGW_PREFIX names the target.
set(CMAKE_C_COMPILER ${TIDY_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${TIDY_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${TIDY_MINGW_PREFIX}-windres)
set(CMAKE_FIND_ROOT_PATH /usr/${TIDY_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# Every program links the C++ and GCC run-time libraries and winpthread in,
# so it needs nothing beside it but the system's own DLLs.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
