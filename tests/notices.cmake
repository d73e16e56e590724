# Mirrored notices and the records they come in, dismissals, gaps in the service and
# transfer notices, and their eval functions.
quelt_test(notices_tests
  SOURCES MirrorNoticeTests.cpp MirrorRecordTests.cpp DismissalBatchTests.cpp
          TransferNoticeTests.cpp ServiceGapTests.cpp NoticesEvalTests.cpp
  LIBS QueltShared)
add_dependencies(notices_tests quelt)
