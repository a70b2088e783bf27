# Run by CPack on the staged files, before they are packed: Debian wants
# manual pages and the changelog gzipped (-n: no name or time stamp, so builds
# are repeatable), the license as doc/<package>/copyright, and lintian's
# overrides where lintian looks for them.
file(GLOB_RECURSE staged LIST_DIRECTORIES false ${CPACK_TEMPORARY_DIRECTORY}/*)
foreach(file IN LISTS staged)
  if(file MATCHES "/share/man/man[1-9]/[^/]+\\.[1-9]$")
    execute_process(COMMAND gzip -9nf ${file} RESULT_VARIABLE failed)
    if(failed)
      message(FATAL_ERROR "gzip failed on ${file}")
    endif()
  elseif(file MATCHES "/share/doc/tidybytes/LICENSE$")
    get_filename_component(doc_dir ${file} DIRECTORY)
    file(COPY_FILE ${file} ${doc_dir}/copyright)
  endif()
endforeach()

set(share ${CPACK_TEMPORARY_DIRECTORY}${CPACK_PACKAGING_INSTALL_PREFIX}/share)
file(MAKE_DIRECTORY ${share}/doc/tidybytes ${share}/lintian/overrides)
execute_process(COMMAND gzip -9nc ${CPACK_TIDY_PACKAGING_DIR}/changelog
                OUTPUT_FILE ${share}/doc/tidybytes/changelog.gz RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "gzip failed on the changelog")
endif()
file(COPY_FILE ${CPACK_TIDY_PACKAGING_DIR}/lintian-overrides ${share}/lintian/overrides/tidybytes)
