# The native-messaging host driven through pipes, and through a real headless browser.
quelt_test(browser_bridge_tests SOURCES BrowserBridgeTests.cpp LIBS browser_bridge_core)
target_compile_definitions(browser_bridge_tests PRIVATE
  QUELT_BRIDGE_BINARY="$<TARGET_FILE:browser-bridge>"
  QUELT_SYSTEM_MANIFESTS_BINARY="$<TARGET_FILE:browser-bridge-system-manifests>")
add_dependencies(browser_bridge_tests browser-bridge browser-bridge-system-manifests)

# Needs /usr/bin/chromium; skips with a message without it.
quelt_test(browser_bridge_browser_tests SOURCES browser/BrowserTest.cpp LIBS browser_bridge_core)
target_compile_definitions(browser_bridge_browser_tests PRIVATE
  QUELT_BRIDGE_BINARY="$<TARGET_FILE:browser-bridge>"
  QUELT_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
add_dependencies(browser_bridge_browser_tests browser-bridge)
set_tests_properties(browser_bridge_browser_tests PROPERTIES TIMEOUT 300)
# The "companion running" case runs the reference companion itself.
set_property(TEST browser_bridge_browser_tests APPEND PROPERTY
  ENVIRONMENT "QUELT_COMPANION_BINARY=$<TARGET_FILE:quelt-companion>")
add_dependencies(browser_bridge_browser_tests quelt-companion)
