# The panel's window in this process under a private X server, on a store in a temporary
# data folder.
quelt_test(panel_window_tests SOURCES PanelWindowTests.cpp LIBS quelt_panel_parts DISPLAY
  LSAN_SUPPRESSIONS ui-gtk-lsan.supp)
target_compile_definitions(panel_window_tests PRIVATE
  QUELT_PANEL_BINARY="$<TARGET_FILE:quelt-panel>")
add_dependencies(panel_window_tests quelt-panel)
