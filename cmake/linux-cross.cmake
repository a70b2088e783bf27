# A Linux build for another processor (cmake/toolchain-aarch64.cmake,
# toolchain-i686.cmake). Included from CMakeLists.txt when cross-compiling
# for Linux, before any target is made.

# Libraries and headers come from the target's own tree: the host's
# GoogleTest or libfuse3 would not link. Programs are the host's.
execute_process(COMMAND ${CMAKE_CXX_COMPILER} -dumpmachine
                OUTPUT_VARIABLE TIDY_TARGET_TRIPLET OUTPUT_STRIP_TRAILING_WHITESPACE)
list(APPEND CMAKE_FIND_ROOT_PATH /usr/${TIDY_TARGET_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Every program is linked statically, so it runs without the target's shared
# libraries on the host: under qemu-user, or on a 64-bit x86 kernel without
# 32-bit libraries installed.
add_link_options(-static)

if(TIDY_TESTS)
  # GoogleTest from Debian's source package, built for the target. Its own
  # code is not held to our warnings.
  set(TIDY_GTEST_SOURCE /usr/src/googletest CACHE PATH "GoogleTest sources")
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  add_subdirectory(${TIDY_GTEST_SOURCE} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
  foreach(lib gtest gtest_main gmock gmock_main)
    target_compile_options(${lib} PRIVATE -w)
  endforeach()

  # The kernel runs no program of another processor by itself (no binfmt
  # handler is assumed), so the end-to-end tests start the program through
  # a script that hands it to the emulator, as ctest does with the tests.
  if(CMAKE_CROSSCOMPILING_EMULATOR)
    list(JOIN CMAKE_CROSSCOMPILING_EMULATOR " " emulator_words)
    set(TIDY_TEST_PROGRAM ${CMAKE_BINARY_DIR}/tidybytes-emulated)
    file(GENERATE OUTPUT ${TIDY_TEST_PROGRAM}
      CONTENT "#!/bin/sh\nexec ${emulator_words} '$<TARGET_FILE:tidybytes>' \"$@\"\n"
      FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                       WORLD_READ WORLD_EXECUTE)
  endif()
endif()
