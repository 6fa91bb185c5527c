# zidiz_install_man_page(PAGE): installs docs/man/PAGE (e.g. trnconv.1) in
# its section, compressed, as Debian ships man pages. gzip -n keeps neither
# the name nor the time, so the same page always gives the same bytes.
function(zidiz_install_man_page page)
  # The page's title line names the release; a version bump must not miss it.
  file(STRINGS ${PROJECT_SOURCE_DIR}/docs/man/${page} title LIMIT_COUNT 1)
  if(NOT title MATCHES "\"zidiz ${PROJECT_VERSION}\"")
    message(FATAL_ERROR "docs/man/${page} names another version than ${PROJECT_VERSION}: ${title}")
  endif()
  string(REGEX MATCH "[1-9]$" section ${page})
  set(dir ${PROJECT_BINARY_DIR}/man)
  add_custom_command(OUTPUT ${dir}/${page}.gz
    COMMAND ${CMAKE_COMMAND} -E make_directory ${dir}
    COMMAND ${CMAKE_COMMAND} -E copy ${PROJECT_SOURCE_DIR}/docs/man/${page} ${dir}/${page}
    COMMAND gzip -9nf ${dir}/${page}
    DEPENDS ${PROJECT_SOURCE_DIR}/docs/man/${page}
    COMMENT "Compressing the man page ${page}"
    VERBATIM)
  add_custom_target(zidiz_man_${page} ALL DEPENDS ${dir}/${page}.gz)
  install(FILES ${dir}/${page}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man${section})
endfunction()
