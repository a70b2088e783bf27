# libFuzzer targets (fuzz/*.cpp), with clang only:
#   cmake -S . -B build-fuzz -DCMAKE_CXX_COMPILER=clang++ -DTIDY_FUZZ=ON
#   cmake --build build-fuzz --target fuzz_targets
# `make fuzz` does this and runs each target for FUZZ_SECONDS.
option(TIDY_FUZZ "Build the libFuzzer targets (needs clang)" OFF)

if(TIDY_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "TIDY_FUZZ needs clang (-DCMAKE_CXX_COMPILER=clang++)")
  endif()
  if(NOT TARGET tidytestsupport)
    message(FATAL_ERROR "TIDY_FUZZ needs TIDY_TESTS (the targets run over the test doubles)")
  endif()
  set(TIDY_SANITIZERS -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)

  # Everything in this build is instrumented for coverage and checked by the
  # sanitizers, so a library fault shows wherever it is reached from.
  get_property(tidy_targets DIRECTORY ${CMAKE_SOURCE_DIR} PROPERTY BUILDSYSTEM_TARGETS)
  foreach(target IN LISTS tidy_targets)
    get_target_property(type ${target} TYPE)
    if(type STREQUAL "STATIC_LIBRARY" OR type STREQUAL "EXECUTABLE")
      target_compile_options(${target} PRIVATE ${TIDY_SANITIZERS} -fsanitize=fuzzer-no-link)
    endif()
    if(type STREQUAL "EXECUTABLE")
      target_link_options(${target} PRIVATE ${TIDY_SANITIZERS})
    endif()
  endforeach()
  # The sanitizers' runtime cannot be linked statically.
  get_target_property(tidy_link_options tidybytes LINK_OPTIONS)
  if(tidy_link_options)
    list(REMOVE_ITEM tidy_link_options -static)
    set_property(TARGET tidybytes PROPERTY LINK_OPTIONS ${tidy_link_options})
  endif()

  file(GLOB tidy_fuzz_sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/fuzz/*.cpp)
  add_custom_target(fuzz_targets)
  foreach(source IN LISTS tidy_fuzz_sources)
    get_filename_component(name ${source} NAME_WE)
    add_executable(fuzz_${name} ${source})
    target_include_directories(fuzz_${name} PRIVATE ${CMAKE_SOURCE_DIR})
    target_link_libraries(fuzz_${name} PRIVATE tidy_app tidytestsupport)
    target_compile_options(fuzz_${name} PRIVATE ${TIDY_SANITIZERS} -fsanitize=fuzzer)
    target_link_options(fuzz_${name} PRIVATE ${TIDY_SANITIZERS} -fsanitize=fuzzer)
    add_dependencies(fuzz_targets fuzz_${name})
  endforeach()
endif()
