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

# The sheet window under a private X server: real pointer clicks and keys with xdotool.
find_program(XVFB_RUN xvfb-run REQUIRED)
add_executable(share_window_tests e2e/ShareSheetTests.cpp TestSupport.cpp)
target_link_libraries(share_window_tests PRIVATE QueltShared GTest::gtest GTest::gtest_main)
target_compile_definitions(share_window_tests PRIVATE
  QUELT_SHARE_BINARY="$<TARGET_FILE:quelt-share>"
  QUELT_COMPANION_BINARY="$<TARGET_FILE:quelt-companion>"
  QUELT_ARTIFACTS_DIR="${CMAKE_BINARY_DIR}/artifacts"
  QUELT_CORPUS_DIR="${CMAKE_SOURCE_DIR}/../shared/corpus"
  QUELT_QUELT_BINARY="$<TARGET_FILE:quelt>")
add_dependencies(share_window_tests quelt-share quelt-companion)
add_test(NAME share_window_tests
  COMMAND ${XVFB_RUN} -a -s "-screen 0 1280x800x24" ${DBUS_RUN_SESSION} -- $<TARGET_FILE:share_window_tests>)
set_tests_properties(share_window_tests PROPERTIES TIMEOUT 300
  ENVIRONMENT "LSAN_OPTIONS=suppressions=${CMAKE_CURRENT_SOURCE_DIR}/ui-gtk-lsan.supp")

# The sheet's window in the test's own process, under a private X server.
add_executable(share_sheet_window_tests SheetWindowTests.cpp)
target_link_libraries(share_sheet_window_tests PRIVATE quelt_share_window GTest::gtest GTest::gtest_main)
add_test(NAME share_sheet_window_tests
  COMMAND ${XVFB_RUN} -a ${DBUS_RUN_SESSION} -- $<TARGET_FILE:share_sheet_window_tests>)
set_tests_properties(share_sheet_window_tests PROPERTIES TIMEOUT 300
  ENVIRONMENT "LSAN_OPTIONS=suppressions=${CMAKE_CURRENT_SOURCE_DIR}/ui-gtk-lsan.supp")
