# Manual pages, made at build time from each program's own --help and --version by
# help2man, with docs/man/<program>.h2m for the sections --help does not tell (name line,
# files, exit status, see also; the deployment settings filled in). Written gzipped into
# man/ of the build tree and installed to share/man/man1.
find_program(HELP2MAN help2man REQUIRED)
find_program(GZIP gzip REQUIRED)
include(GNUInstallDirs)
# The native host's name, as browser-bridge/Manifest.cpp makes it from the app identifier.
string(TOLOWER "${QUELT_APP_ID}" QUELT_BRIDGE_HOST_NAME)
string(REGEX REPLACE "[^a-z0-9.]" "_" QUELT_BRIDGE_HOST_NAME "${QUELT_BRIDGE_HOST_NAME}.bridge")

# quelt_man(TARGET PROGRAM): the page PROGRAM.1 of executable TARGET.
function(quelt_man target program)
  set(include ${CMAKE_BINARY_DIR}/man/${program}.h2m)
  configure_file(${CMAKE_SOURCE_DIR}/docs/man/${program}.h2m ${include} @ONLY)
  set(page ${CMAKE_BINARY_DIR}/man/${program}.1)
  add_custom_command(OUTPUT ${page}.gz
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/man
    # Sanitized builds run the programs too; what they hold at exit is no leak of theirs.
    COMMAND ${CMAKE_COMMAND} -E env ASAN_OPTIONS=detect_leaks=0
      ${HELP2MAN} --no-info --locale=C.UTF-8 --include=${include} --output=${page}
      $<TARGET_FILE:${target}>
    COMMAND ${GZIP} -9nf ${page}
    DEPENDS ${target} ${include}
    COMMENT "Writing the manual page ${program}(1)"
    VERBATIM)
  add_custom_target(man-${program} ALL DEPENDS ${page}.gz)
  install(FILES ${page}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endfunction()

quelt_man(quelt quelt)
quelt_man(quelt-share quelt-share)
quelt_man(quelt-companion quelt-companion)
quelt_man(browser-bridge browser-bridge)
