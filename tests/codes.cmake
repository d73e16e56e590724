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
quelt_test(codes_clipboard_tests SOURCES ClipboardCodeBoardTests.cpp LIBS quelt_desktop_gtk
  DISPLAY LSAN_SUPPRESSIONS codes-lsan.supp)

# The Wayland clipboard board through data-control: under a headless sway the test starts
# itself, with wl-copy and wl-paste as the other programs; and the board a session gets.
quelt_test(codes_data_control_tests SOURCES DataControlCodeBoardTests.cpp LIBS quelt_desktop)

# The board of a GNOME session: under a headless mutter the test starts itself, whose
# XWayland display takes the code; mutter's selection is read as a remote desktop does.
quelt_test(codes_mutter_tests SOURCES MutterCodeBoardTests.cpp
  LIBS quelt_desktop quelt_desktop_gtk LSAN_SUPPRESSIONS codes-lsan.supp)
set_property(TEST codes_mutter_tests APPEND PROPERTY ENVIRONMENT "GDK_DEBUG=gl-disable")
# The board chooser loads GTK's board from the module, which the build keeps beside the
# companion, not beside the tests.
set_property(TEST codes_data_control_tests codes_mutter_tests APPEND PROPERTY ENVIRONMENT
  "QUELT_MODULE_DIR=$<TARGET_FILE_DIR:quelt_x11_clipboard>")
