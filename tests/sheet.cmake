# The share sheet's view tree and its font registration.
quelt_test(sheet_tests SOURCES ShareViewTests.cpp LIBS QueltShared)
# Registered fonts belong to fontconfig's configuration, which lives as long as the process.
set_tests_properties(sheet_tests PROPERTIES
  ENVIRONMENT "LSAN_OPTIONS=suppressions=${CMAKE_CURRENT_SOURCE_DIR}/codes-lsan.supp")
