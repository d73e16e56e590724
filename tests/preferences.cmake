# The local preferences and keyboard shortcuts, and their eval functions;
# key presses read from GTK key events.
quelt_test(preferences_tests
  SOURCES LocalPreferencesTests.cpp ShortcutTests.cpp PreferencesEvalTests.cpp
  LIBS QueltShared)
add_dependencies(preferences_tests quelt)
quelt_test(preferences_keys_tests SOURCES KeyEventTests.cpp LIBS quelt_desktop_gtk)
