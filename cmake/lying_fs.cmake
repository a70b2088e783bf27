# The FUSE file system the end-to-end tests read short and lying files from
# (tests/helpers/lying_fs.cpp). A test helper only: never installed, and
# built only where pkg-config finds libfuse3; without it those tests skip.
# Not in a cross build: pkg-config names the host's libfuse3, not the target's.
if(CMAKE_CROSSCOMPILING AND TARGET tests_app)
  message(STATUS "Cross build: no FUSE file system, so the tests on short and lying reads will skip")
  return()
endif()
find_package(PkgConfig QUIET)
if(PkgConfig_FOUND)
  pkg_check_modules(FUSE3 QUIET IMPORTED_TARGET fuse3)
endif()
if(FUSE3_FOUND AND TARGET tests_app)
  add_executable(lying_fs ${CMAKE_SOURCE_DIR}/tests/helpers/lying_fs.cpp)
  target_link_libraries(lying_fs PRIVATE PkgConfig::FUSE3)
  add_dependencies(tests_app lying_fs)
  target_compile_definitions(tests_app PRIVATE TIDY_LYING_FS="$<TARGET_FILE:lying_fs>")
elseif(TARGET tests_app)
  message(STATUS "libfuse3 not found: the tests on short and lying reads will skip")
endif()
