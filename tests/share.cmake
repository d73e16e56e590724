# The share road: intake, send flow and controller in one process, and the real
# quelt-share and quelt-companion programs end to end.
quelt_test(share_tests
  SOURCES ShareIntakeTests.cpp ShareSendTests.cpp ShareControllerTests.cpp
  LIBS quelt_share)

quelt_test(share_e2e_tests SOURCES e2e/ShareRoadTests.cpp LIBS QueltShared)
target_compile_definitions(share_e2e_tests PRIVATE
  QUELT_SHARE_BINARY="$<TARGET_FILE:quelt-share>"
  QUELT_COMPANION_BINARY="$<TARGET_FILE:quelt-companion>")
add_dependencies(share_e2e_tests quelt-share quelt-companion)
