# Kept items and auto-save, picked rows, forwarded pictures and picture zoom, and their eval
# functions.
quelt_test(items_tests
  SOURCES KeptItemsTests.cpp RowPicksTests.cpp PictureZoomTests.cpp ItemsEvalTests.cpp
  LIBS QueltShared)
add_dependencies(items_tests quelt)
