# The reference companion's mirroring parts: the record the phone link hands over, and
# the code copier with its give-back timer.
quelt_test(companion_tests SOURCES MirrorRecordTests.cpp CodeCopierTests.cpp
  LIBS quelt_companion_parts)
