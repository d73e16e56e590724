# The GTK 4 host of the declarative view tree: realised widgets, layout, buttons, the
# Escape shortcut, hover, appearances and PNG rendering, under a private X server (real
# pointer and key events through xdotool) and session bus.
find_program(XVFB_RUN xvfb-run REQUIRED)
find_program(XDOTOOL xdotool REQUIRED)
add_executable(ui_gtk_tests HostingViewTests.cpp TestSupport.cpp)
target_link_libraries(ui_gtk_tests PRIVATE quelt_gtk GTest::gtest GTest::gtest_main)
target_compile_definitions(ui_gtk_tests PRIVATE QUELT_XDOTOOL="${XDOTOOL}"
  QUELT_CORPUS_DIR="${CMAKE_SOURCE_DIR}/../shared/corpus")
# Views are written as aggregates naming only the fields they set.
target_compile_options(ui_gtk_tests PRIVATE -Wno-missing-field-initializers)
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  target_compile_options(ui_gtk_tests PRIVATE -Wno-maybe-uninitialized)
endif()
add_test(NAME ui_gtk_tests
  COMMAND ${XVFB_RUN} -a ${DBUS_RUN_SESSION} -- $<TARGET_FILE:ui_gtk_tests>)
set_tests_properties(ui_gtk_tests PROPERTIES TIMEOUT 300
  ENVIRONMENT "LSAN_OPTIONS=suppressions=${CMAKE_CURRENT_SOURCE_DIR}/ui-gtk-lsan.supp")
