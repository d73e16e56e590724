# The visual style and the local preferences: palette, surfaces, button style, text size.
quelt_test(style_tests
  SOURCES PaletteTests.cpp NativeSurfacesTests.cpp LocalPreferencesTests.cpp CasesTests.cpp
          PreferencesEvalTests.cpp
  LIBS QueltShared)
add_dependencies(style_tests quelt)
