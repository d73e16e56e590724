# The share road: intake, send flow and controller in one process, and the real
# quelt-share and quelt-companion programs end to end.
quelt_test(share_tests
  SOURCES ShareIntakeTests.cpp ShareSendTests.cpp ShareControllerTests.cpp
  LIBS quelt_share)

quelt_test(share_e2e_tests SOURCES e2e/ShareRoadTests.cpp LIBS QueltShared)
target_compile_definitions(share_e2e_tests PRIVATE
  QUELT_SHARE_BINARY="$<TARGET_FILE:quelt-share>"
  QUELT_COMPANION_BINARY="$<TARGET_FILE:quelt-companion>")
add_dependencies(share_e2e_tests quelt-share quelt-companion)

# The sheet window under a private X server: real pointer clicks and keys with xdotool,
# and pictures of the sheet drawn by the real quelt-share.
quelt_test(share_window_tests SOURCES e2e/ShareSheetTests.cpp LIBS QueltShared
  DISPLAY SCREEN 1280x800x24 DRAWS LSAN_SUPPRESSIONS ui-gtk-lsan.supp)
target_compile_definitions(share_window_tests PRIVATE
  QUELT_SHARE_BINARY="$<TARGET_FILE:quelt-share>"
  QUELT_COMPANION_BINARY="$<TARGET_FILE:quelt-companion>"
  QUELT_ARTIFACTS_DIR="${CMAKE_BINARY_DIR}/artifacts")
add_dependencies(share_window_tests quelt-share quelt-companion)

# The sheet's window in the test's own process, under a private X server.
quelt_test(share_sheet_window_tests SOURCES SheetWindowTests.cpp LIBS quelt_share_window
  DISPLAY LSAN_SUPPRESSIONS ui-gtk-lsan.supp)

# Hostile and unlucky input on the hand-off road: planted links, foreign owners, loose
# modes, oversized items, junk, a full disk and killed shares, against the real programs.
quelt_test(share_hostile_tests SOURCES e2e/HostileTests.cpp LIBS QueltShared)
target_compile_definitions(share_hostile_tests PRIVATE
  QUELT_SHARE_BINARY="$<TARGET_FILE:quelt-share>"
  QUELT_COMPANION_BINARY="$<TARGET_FILE:quelt-companion>")
add_dependencies(share_hostile_tests quelt-share quelt-companion)

# The bash completion of quelt-share: options, devices after --to, files.
find_program(BASH bash REQUIRED)
add_test(NAME share_completion_tests
  COMMAND ${BASH} ${CMAKE_CURRENT_SOURCE_DIR}/share-completion.sh
    ${CMAKE_SOURCE_DIR}/packaging/quelt-share.bash-completion
    $<TARGET_FILE:quelt-share> $<TARGET_FILE:quelt-companion>)

# "Send with quelt" of each file manager: its entry's command line expanded as that file
# manager does, with the real programs; and the freedesktop entries checked by
# desktop-file-validate (Dolphin's service menu is KDE's own format, Type=Service, which
# that checker refuses by design).
pkg_check_modules(GIO_UNIX REQUIRED IMPORTED_TARGET gio-unix-2.0)
quelt_test(share_file_manager_tests SOURCES e2e/FileManagerTests.cpp
  LIBS QueltShared PkgConfig::GIO_UNIX)
target_compile_definitions(share_file_manager_tests PRIVATE
  QUELT_SHARE_BINARY="$<TARGET_FILE:quelt-share>"
  QUELT_COMPANION_BINARY="$<TARGET_FILE:quelt-companion>"
  QUELT_FILE_MANAGER_ENTRIES="${CMAKE_BINARY_DIR}/filemanagers"
  QUELT_OPEN_WITH_ENTRY="${CMAKE_BINARY_DIR}/quelt-share.desktop"
  QUELT_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
add_dependencies(share_file_manager_tests quelt-share quelt-companion)
find_program(DESKTOP_FILE_VALIDATE desktop-file-validate REQUIRED)
add_test(NAME desktop_entries_valid COMMAND ${DESKTOP_FILE_VALIDATE}
  ${CMAKE_BINARY_DIR}/quelt-share.desktop ${CMAKE_BINARY_DIR}/${QUELT_APP_ID}.desktop
  ${CMAKE_BINARY_DIR}/filemanagers/thunar/quelt-share.desktop)
