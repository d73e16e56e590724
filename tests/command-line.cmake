# Every program's command line: --version, --help and usage mistakes.
quelt_test(command_line_tests SOURCES CommandLineTests.cpp)
target_include_directories(command_line_tests PRIVATE ${CMAKE_SOURCE_DIR})
target_compile_definitions(command_line_tests PRIVATE
  QUELT_VERSION="${PROJECT_VERSION}"
  QUELT_SHARE_BINARY="$<TARGET_FILE:quelt-share>"
  QUELT_COMPANION_BINARY="$<TARGET_FILE:quelt-companion>"
  QUELT_BRIDGE_BINARY="$<TARGET_FILE:browser-bridge>")
add_dependencies(command_line_tests quelt quelt-share quelt-companion browser-bridge)
