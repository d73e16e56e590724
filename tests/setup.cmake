# The setup texts, the download pages and the panel header, and their eval functions.
quelt_test(setup_tests
  SOURCES SetupCopyTests.cpp GetQueltTests.cpp PanelHeaderTests.cpp SetupEvalTests.cpp
  LIBS QueltShared)
add_dependencies(setup_tests quelt)
