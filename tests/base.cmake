# What several families share: the closed sets of cases and stored choices.
quelt_test(base_tests SOURCES CasesTests.cpp LIBS QueltShared)
