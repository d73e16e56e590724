# The sign-in code family: the finder, the auto-copy policy, `quelt code` and its eval
# functions; and the desktop clipboard board, which needs a display.
quelt_test(codes_tests
  SOURCES OneTimeCodeTests.cpp CodeAutoCopyTests.cpp CodeCommandTests.cpp
  LIBS QueltShared)
add_dependencies(codes_tests quelt)
target_link_libraries(codes_tests PRIVATE nlohmann_json::nlohmann_json)

# The finder's scanners against the patterns they stand for.
quelt_test(codes_scan_tests SOURCES CodeScanTests.cpp LIBS QueltShared)
target_link_libraries(codes_scan_tests PRIVATE nlohmann_json::nlohmann_json)

# The desktop clipboard board: under a private X server and session bus.
find_program(XVFB_RUN xvfb-run REQUIRED)
add_executable(codes_clipboard_tests ClipboardCodeBoardTests.cpp)
target_link_libraries(codes_clipboard_tests PRIVATE quelt_gtk GTest::gtest GTest::gtest_main)
add_test(NAME codes_clipboard_tests
  COMMAND ${XVFB_RUN} -a ${DBUS_RUN_SESSION} -- $<TARGET_FILE:codes_clipboard_tests>)
set_tests_properties(codes_clipboard_tests PROPERTIES TIMEOUT 300
  ENVIRONMENT "LSAN_OPTIONS=suppressions=${CMAKE_CURRENT_SOURCE_DIR}/codes-lsan.supp")
