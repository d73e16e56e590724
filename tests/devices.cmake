# The order of target devices and the default device, and their eval functions.
quelt_test(devices_tests
  SOURCES TargetOrderTests.cpp DefaultTargetTests.cpp DevicesEvalTests.cpp
  LIBS QueltShared)
add_dependencies(devices_tests quelt)
