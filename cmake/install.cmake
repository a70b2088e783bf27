# Installation and the Debian package.
#   make install PREFIX=/opt/tidybytes DESTDIR=/tmp/stage
#   make package      (build/tidybytes_<version>_<arch>.deb)
include(GNUInstallDirs)

# Installing and packaging use what is built and build nothing themselves:
# otherwise cpack (and the package test under ctest) would first build every
# test program. The Makefile's install and package targets build the binary.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)

# make install and the package strip the binary with CMAKE_STRIP, which CMake
# sets to llvm-strip when the compiler is clang. GNU strip of the target's
# binutils does it for every compiler, so the files installed are the same.
execute_process(COMMAND "${CMAKE_STRIP}" --version OUTPUT_VARIABLE strip_version
                ERROR_QUIET RESULT_VARIABLE strip_failed)
if(strip_failed OR NOT strip_version MATCHES "^GNU strip")
  find_program(TIDY_GNU_STRIP NAMES ${CMAKE_LIBRARY_ARCHITECTURE}-strip strip
               DOC "GNU strip, for the installed binary")
  execute_process(COMMAND "${TIDY_GNU_STRIP}" --version OUTPUT_VARIABLE strip_version
                  ERROR_QUIET RESULT_VARIABLE strip_failed)
  if(strip_failed OR NOT strip_version MATCHES "^GNU strip")
    message(WARNING "No GNU strip found: the binary is installed and packaged as ${CMAKE_STRIP} leaves it")
  else()
    set(CMAKE_STRIP ${TIDY_GNU_STRIP})
  endif()
endif()
install(TARGETS tidybytes RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${CMAKE_SOURCE_DIR}/man/tidybytes.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${CMAKE_SOURCE_DIR}/README.md ${CMAKE_SOURCE_DIR}/LICENSE
        DESTINATION ${CMAKE_INSTALL_DOCDIR})
# The documents the README links to, where its links find them.
file(GLOB tidy_documents ${CMAKE_SOURCE_DIR}/docs/*.md)
install(FILES ${tidy_documents} DESTINATION ${CMAKE_INSTALL_DOCDIR}/docs)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tidybytes)
set(CPACK_PACKAGE_VENDOR "The Tidybytes developers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "copy a file, replacing bytes that are not printable ASCII")
# Debian shows each line of the description as it is: at most 80 columns.
set(CPACK_PACKAGE_DESCRIPTION
    "Tidybytes copies a file and replaces every byte below 32 or above 126 by a\n\
space, so the copy is exactly as long as the original and, by default, holds\n\
printable ASCII only. Options choose another replacement byte, or replace only\n\
NUL bytes and keep line ends, tabs and bytes above 126. It is silent on\n\
success and ends every failure with a fixed exit code and message, so scripts\n\
can rely on it.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_SOURCE_GENERATOR TGZ)
set(CPACK_SOURCE_IGNORE_FILES "/\\\\.git/" "/build[^/]*/")

# Build trees configured earlier still hold the old default, which had no address.
if(TIDY_DEB_MAINTAINER STREQUAL "The Tidybytes developers")
  unset(TIDY_DEB_MAINTAINER CACHE)
endif()
set(TIDY_DEB_MAINTAINER "Tidybytes developers <tidybytes@users.noreply.example>"
    CACHE STRING "Maintainer field of the Debian package: Name <address>")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${TIDY_DEB_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# The package's architecture is the target's: CPack would ask the build
# machine's dpkg, which names amd64 for an ARM64 cross build.
string(TOLOWER "${CMAKE_SYSTEM_PROCESSOR}" processor)
if(processor MATCHES "^(x86_64|amd64)$" AND CMAKE_SIZEOF_VOID_P EQUAL 8)
  set(deb_architecture amd64)
elseif(processor MATCHES "^(x86_64|amd64|i[3-6]86|x86)$")
  set(deb_architecture i386)
elseif(processor MATCHES "^(aarch64|arm64)$")
  set(deb_architecture arm64)
elseif(processor MATCHES "^arm")
  set(deb_architecture armhf)
elseif(processor STREQUAL "ppc64le")
  set(deb_architecture ppc64el)
elseif(processor MATCHES "^(s390x|riscv64|ppc64|mips64el)$")
  set(deb_architecture ${processor})
elseif(CMAKE_CROSSCOMPILING)
  message(WARNING "No Debian architecture known for ${CMAKE_SYSTEM_PROCESSOR}: "
                  "set CPACK_DEBIAN_PACKAGE_ARCHITECTURE")
endif()
if(deb_architecture)
  set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${deb_architecture})
endif()
# The dependencies follow from what the binary really links (the C++ runtime
# may be linked statically); without dpkg-shlibdeps, name the dynamic case.
find_program(TIDY_DPKG_SHLIBDEPS dpkg-shlibdeps)
if(TIDY_DPKG_SHLIBDEPS)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
else()
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6, libgcc-s1, libstdc++6")
endif()
# Debian's layout: a gzipped manual page, a copyright file and the changelog
# in the doc folder, and the lintian overrides (files in packaging/).
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_SOURCE_DIR}/cmake/deb_layout.cmake)
set(CPACK_TIDY_PACKAGING_DIR ${CMAKE_SOURCE_DIR}/packaging)

include(CPack)

if(TIDY_TESTS)
  # Every install, cpack's too, rewrites install_manifest.txt in the build
  # tree, which the install check reads right after its own install.
  add_test(NAME install_uninstall
           COMMAND bash ${CMAKE_SOURCE_DIR}/tests/package/check_install.sh ${CMAKE_BINARY_DIR})
  set_tests_properties(install_uninstall PROPERTIES TIMEOUT 60 RESOURCE_LOCK install_manifest)
  # In a cross build the checks run the program under the emulator.
  list(JOIN CMAKE_CROSSCOMPILING_EMULATOR " " emulator_words)
  set(package_environment "TIDY_EMULATOR=${emulator_words}")
  set_tests_properties(install_uninstall PROPERTIES ENVIRONMENT "${package_environment}")
  # Builds the package into a scratch folder, unpacks it with dpkg -x and runs
  # what it holds; about three seconds.
  find_program(TIDY_DPKG_DEB dpkg-deb)
  find_program(TIDY_MAN man)
  if(TIDY_DPKG_DEB AND TIDY_MAN)
    add_test(NAME package_contents
             COMMAND bash ${CMAKE_SOURCE_DIR}/tests/package/check_package.sh ${CMAKE_BINARY_DIR})
    set_tests_properties(package_contents PROPERTIES TIMEOUT 120 RESOURCE_LOCK install_manifest
                         ENVIRONMENT "${package_environment}")
  else()
    message(STATUS "Package test left out: it needs dpkg-deb (dpkg) and man (man-db)")
  endif()
endif()
