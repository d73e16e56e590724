// What every program says about its command line beside GLib's option parser: the usage
// mistake and the version line. Header only, so that the native host, which links no
// library of ours, words them alike.
#pragma once

#include <string>
#include <string_view>

namespace quelt::platform::commandLine {

// A usage mistake as the programs report it: "<program>: <message>", then the line that
// points at --help, each ending in a line break.
[[nodiscard]] inline std::string usageMessage(std::string_view program, std::string_view message) {
  std::string out(program);
  out.append(": ").append(message).append("\nRun \"").append(program);
  out.append(" --help\" to see the options.\n");
  return out;
}

// What --version prints: "<program> <version>" and a line break. The version is the
// project's, given to the files that print it as QUELT_VERSION.
[[nodiscard]] inline std::string versionLine(std::string_view program, std::string_view version) {
  return std::string(program).append(" ").append(version).append("\n");
}

}  // namespace quelt::platform::commandLine
