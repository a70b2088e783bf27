# make install and make uninstall, run as cmake -P with BUILD_DIR set:
#   -D ACTION=record                keeps the list of what make install just put
#   -D ACTION=remove -D PREFIX=...  removes exactly the files of that list
# DESTDIR comes from the environment, as for cmake --install.
#
# CMake lists what an install put in BUILD_DIR/install_manifest.txt, but every
# install rewrites that file, cpack's (and so the package test's) included,
# which lists the package's /usr paths there. So make install keeps a copy of
# its own, with DESTDIR in front of each path: the files as they really lie.
cmake_minimum_required(VERSION 3.20)

set(manifest ${BUILD_DIR}/install_manifest.txt)
set(kept ${BUILD_DIR}/installed_files.txt)

if(ACTION STREQUAL "record")
  file(STRINGS ${manifest} files)
  set(content "")
  foreach(file IN LISTS files)
    string(APPEND content "$ENV{DESTDIR}${file}\n")
  endforeach()
  file(WRITE ${kept} "${content}")
  return()
endif()

if(NOT ACTION STREQUAL "remove")
  message(FATAL_ERROR "ACTION must be record or remove, not '${ACTION}'")
endif()
if(NOT EXISTS ${kept})
  message(FATAL_ERROR "Nothing to uninstall: ${kept} is missing (no make install from this build directory)")
endif()

# The place make install wrote to with this PREFIX and DESTDIR, as cmake
# --install reads them (a relative path from the current directory).
set(root "$ENV{DESTDIR}${PREFIX}")
cmake_path(ABSOLUTE_PATH root NORMALIZE)
file(STRINGS ${kept} files)
# Every file must lie there before any goes: another PREFIX or DESTDIR than
# the install's would otherwise remove files that this install did not put.
set(outside "")
set(targets "")
foreach(file IN LISTS files)
  cmake_path(ABSOLUTE_PATH file NORMALIZE)
  cmake_path(IS_PREFIX root "${file}" NORMALIZE inside)
  if(NOT inside)
    string(APPEND outside "\n  ${file}")
  endif()
  list(APPEND targets "${file}")
endforeach()
if(outside)
  message(FATAL_ERROR "Nothing removed: make install put these files outside ${root};"
                      " give make uninstall the PREFIX and DESTDIR that make install had:${outside}")
endif()

set(failed "")
foreach(file IN LISTS targets)
  if(NOT EXISTS "${file}" AND NOT IS_SYMLINK "${file}")
    message(STATUS "Already gone: ${file}")
    continue()
  endif()
  file(REMOVE "${file}")
  if(EXISTS "${file}" OR IS_SYMLINK "${file}")
    string(APPEND failed "\n  ${file}")
    continue()
  endif()
  message(STATUS "Removed: ${file}")
  # The doc folder is the package's own, with its docs folder: each goes
  # once it is empty. Folders such as bin or share/man/man1 may hold other
  # programs' files and stay.
  cmake_path(GET file PARENT_PATH folder)
  cmake_path(GET folder FILENAME folder_name)
  cmake_path(GET folder PARENT_PATH above)
  cmake_path(GET above FILENAME above_name)
  if(folder_name STREQUAL "docs" AND above_name STREQUAL "tidybytes")
    execute_process(COMMAND rmdir "${folder}" RESULT_VARIABLE still_there
                    OUTPUT_QUIET ERROR_QUIET)
    if(NOT still_there)
      message(STATUS "Removed: ${folder}")
    endif()
    set(folder "${above}")
    set(folder_name "${above_name}")
  endif()
  if(folder_name STREQUAL "tidybytes")
    execute_process(COMMAND rmdir "${folder}" RESULT_VARIABLE still_there
                    OUTPUT_QUIET ERROR_QUIET)  # rmdir takes an empty folder only
    if(NOT still_there)
      message(STATUS "Removed: ${folder}")
    endif()
  endif()
endforeach()
if(failed)
  message(FATAL_ERROR "Could not remove:${failed}")
endif()
file(REMOVE ${kept})
