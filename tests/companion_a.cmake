quelt_test(companion_a_tests
  SOURCES MirrorNoticeTests.cpp DismissalBatchTests.cpp TargetOrderTests.cpp
          DefaultTargetTests.cpp TransferNoticeTests.cpp ServiceGapTests.cpp
  LIBS QueltShared)
quelt_test(companion_a_eval_tests SOURCES NoticesEvalTests.cpp LIBS QueltShared)
add_dependencies(companion_a_eval_tests quelt)
