# The visual style: palette, surfaces and button style, and the appearance choice.
quelt_test(look_tests
  SOURCES PaletteTests.cpp NativeSurfacesTests.cpp AppearanceChoiceTests.cpp
  LIBS QueltShared)
