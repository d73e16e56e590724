# The hand-off contract: the shared folders, the outbox request, the device snapshot and
# the failure record.
quelt_test(handoff_tests
  SOURCES HandoffTests.cpp OutboxRequestTests.cpp OutboxNamesTests.cpp DeviceSnapshotTests.cpp
    ShareFailureTests.cpp
  LIBS QueltShared)
