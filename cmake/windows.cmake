# The Windows build (a MinGW-w64 cross build: cmake/toolchain-mingw64.cmake or
# toolchain-mingw32.cmake). Included from CMakeLists.txt when WIN32.

# The platform interface is the system's own: the Windows side
# (src/platform/windows) replaces the POSIX one, and the helpers that start
# POSIX processes stay out.
set(TIDY_PLATFORM_SIDE windows)
set(TIDY_PLATFORM_SKIP
  ".*/tests/support/(spawn|fuse_mount)\\.cpp$"
  # Runs of the Linux program in a shell or a terminal.
  ".*/tests/app/(cli|real_world|streams|terminal_prompt)_test\\.cpp$"
  # Files only POSIX has (FIFOs, links, modes, owners).
  ".*/tests/[^/]+/[^/]*_posix_test\\.cpp$")
list(JOIN TIDY_PLATFORM_SKIP "|" TIDY_PLATFORM_SKIP)
set(TIDY_MAIN ${CMAKE_SOURCE_DIR}/src/app/main_windows.cpp)
link_libraries(ole32)

if(TIDY_TESTS)
  # GoogleTest from Debian's source package, built for the target (it names
  # its targets GTest::gtest and so on). Its own code is not held to our
  # warnings.
  set(TIDY_GTEST_SOURCE /usr/src/googletest CACHE PATH "GoogleTest sources")
  set(gtest_force_shared_crt ON CACHE BOOL "" FORCE)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  add_subdirectory(${TIDY_GTEST_SOURCE} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
  foreach(lib gtest gtest_main gmock gmock_main)
    target_compile_options(${lib} PRIVATE -w)
  endforeach()

  # ctest runs each Windows test program under Wine, in a prefix of this
  # build's own.
  set(CMAKE_CROSSCOMPILING_EMULATOR
    ${CMAKE_SOURCE_DIR}/tests/windows/wine_run.sh ${CMAKE_BINARY_DIR}/wine-prefix)

  # Each test is found by scanning its source, not by running the program
  # under the emulator at build time.
  function(tidy_add_windows_tests target)
    gtest_add_tests(TARGET ${target} SOURCES ${ARGN} TEST_LIST added)
    set_tests_properties(${added} PROPERTIES TIMEOUT 120)
    # The text machine's tests hold every level to the plain machine on
    # every short input, for each rule: under Wine a level takes about 45 s.
    if(target STREQUAL "tests_textmachine")
      set_tests_properties(${added} PROPERTIES TIMEOUT 400)
    endif()
    # The end-to-end tests start the program itself.
    add_dependencies(${target} tidybytes)
    # The tests of the Windows side on real files and the end-to-end tests
    # share helpers written with the system's own calls.
    if(target STREQUAL "tests_windows" OR target STREQUAL "tests_platform")
      target_sources(${target} PRIVATE ${CMAKE_SOURCE_DIR}/tests/support/windows/windows_support.cpp)
    endif()
  endfunction()

  # The Linux program beside it, when a Linux build is there to compare with
  # (make test-windows builds one first).
  set(TIDY_LINUX_PROGRAM ${CMAKE_SOURCE_DIR}/build/tidybytes CACHE FILEPATH
    "The Linux build of tidybytes to compare the Windows one with")
  if(EXISTS ${TIDY_LINUX_PROGRAM})
    add_test(NAME WindowsProgram.SameOutputAsTheLinuxBuild
      COMMAND bash ${CMAKE_SOURCE_DIR}/tests/windows/same_as_linux.sh ${TIDY_LINUX_PROGRAM}
        $<TARGET_FILE:tidybytes> ${CMAKE_SOURCE_DIR}/tests/windows/wine_run.sh
        ${CMAKE_BINARY_DIR}/wine-prefix)
    set_tests_properties(WindowsProgram.SameOutputAsTheLinuxBuild PROPERTIES TIMEOUT 300)
  else()
    message(STATUS "Comparison with the Linux build left out: no ${TIDY_LINUX_PROGRAM}")
  endif()

  # Every example of the text the zip carries, run under Wine's cmd.
  add_test(NAME WindowsText.ItsExamplesShowWhatTheProgramDoes
    COMMAND bash ${CMAKE_SOURCE_DIR}/tests/windows/text_examples.sh
      ${CMAKE_SOURCE_DIR}/packaging/windows/tidybytes.txt $<TARGET_FILE:tidybytes>
      ${CMAKE_SOURCE_DIR}/tests/windows/wine_run.sh ${CMAKE_BINARY_DIR}/wine-prefix)
  set_tests_properties(WindowsText.ItsExamplesShowWhatTheProgramDoes PROPERTIES TIMEOUT 300)

  # A disk that fills up during the copy (a small tmpfs; root only).
  add_test(NAME WindowsProgram.AFullDiskLeavesTheOldOutput
    COMMAND bash ${CMAKE_SOURCE_DIR}/tests/windows/full_disk.sh $<TARGET_FILE:tidybytes>
      ${CMAKE_SOURCE_DIR}/tests/windows/wine_run.sh ${CMAKE_BINARY_DIR}/wine-prefix)
  set_tests_properties(WindowsProgram.AFullDiskLeavesTheOldOutput PROPERTIES
    TIMEOUT 300 SKIP_RETURN_CODE 77)

  # The question in a console: a Linux program (tests/windows/host) plays
  # the user on a pseudo-terminal that Wine makes the program's console.
  # It is built beside the Linux program (make test-windows builds it first).
  get_filename_component(linux_build ${TIDY_LINUX_PROGRAM} DIRECTORY)
  set(TIDY_WINE_CONSOLE_TEST ${linux_build}/wine_console_test)
  if(EXISTS ${TIDY_WINE_CONSOLE_TEST})
    add_test(NAME WindowsConsole.QuestionOnATerminal
      COMMAND ${TIDY_WINE_CONSOLE_TEST} $<TARGET_FILE:tidybytes>
        ${CMAKE_SOURCE_DIR}/tests/windows/wine_run.sh ${CMAKE_BINARY_DIR}/wine-prefix)
    set_tests_properties(WindowsConsole.QuestionOnATerminal PROPERTIES TIMEOUT 300)
  else()
    message(STATUS "Console test left out: no ${TIDY_WINE_CONSOLE_TEST}")
  endif()
endif()
