# The GTK 4 host of the declarative view tree: realised widgets, layout, buttons, the
# Escape shortcut, hover, appearances and PNG rendering, under a private X server (real
# pointer and key events through xdotool) and session bus.
find_program(XDOTOOL xdotool REQUIRED)
quelt_test(ui_gtk_tests SOURCES HostingViewTests.cpp LIBS quelt_gtk
  DISPLAY DRAWS LSAN_SUPPRESSIONS ui-gtk-lsan.supp)
target_compile_definitions(ui_gtk_tests PRIVATE QUELT_XDOTOOL="${XDOTOOL}")
# Views are written as aggregates naming only the fields they set.
target_compile_options(ui_gtk_tests PRIVATE -Wno-missing-field-initializers)
