# The panel end to end on a private display and bus with the accessibility bus: the
# companion opens it, and tests/e2e/panel-atspi.py drives it by the names assistive
# technology reads.
quelt_test(panel_e2e_tests SOURCES e2e/PanelTests.cpp LIBS quelt_companion_parts DISPLAY
  SCREEN 1280x900x24 LSAN_SUPPRESSIONS codes-lsan.supp)
target_compile_definitions(panel_e2e_tests PRIVATE
  QUELT_COMPANION_BINARY="$<TARGET_FILE:quelt-companion>"
  QUELT_PANEL_BINARY="$<TARGET_FILE:quelt-panel>"
  QUELT_PANEL_ATSPI="${CMAKE_CURRENT_SOURCE_DIR}/e2e/panel-atspi.py"
  QUELT_LINK_PEERS_SCRIPT="${CMAKE_SOURCE_DIR}/scripts/link-peers.sh")
add_dependencies(panel_e2e_tests quelt-companion quelt-panel)
# The case with real KDE Connect peers shares them with the other suites that use them.
set_tests_properties(panel_e2e_tests PROPERTIES RESOURCE_LOCK link_peers)
