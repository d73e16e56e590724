# The panel's window in this process under a private X server, on a store in a temporary
# data folder.
quelt_test(panel_window_tests SOURCES PanelWindowTests.cpp LIBS quelt_panel_parts DISPLAY
  LSAN_SUPPRESSIONS ui-gtk-lsan.supp)
