quelt_test(companion_b_tests
  SOURCES GetQueltTests.cpp KeptItemsTests.cpp RowPicksTests.cpp ShortcutTests.cpp
          SetupCopyTests.cpp PanelHeaderTests.cpp PictureZoomTests.cpp
  LIBS QueltShared)
quelt_test(companion_b_gtk_tests SOURCES KeyEventTests.cpp LIBS quelt_desktop)
quelt_test(companion_b_eval_tests SOURCES CompanionBEvalTests.cpp LIBS QueltShared)
add_dependencies(companion_b_eval_tests quelt)
