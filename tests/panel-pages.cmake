# The panel's pages other than home, each built alone on a temporary settings file,
# received store and links file under a private X server (keys typed with xdotool).
find_program(XDOTOOL xdotool REQUIRED)
quelt_test(panel_pages_tests SOURCES PanelPagesTests.cpp LIBS quelt_panel_pages
  DISPLAY LSAN_SUPPRESSIONS ui-gtk-lsan.supp)
target_compile_definitions(panel_pages_tests PRIVATE QUELT_TEST_VERSION="${PROJECT_VERSION}"
  QUELT_XDOTOOL="${XDOTOOL}")
