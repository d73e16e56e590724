// Subcommands of `quelt`. Each registers itself from its own file:
//
//   static const quelt::tool::Command command("code", "the sign-in code of a notification",
//                                             runCode);
//
// `run` gets the arguments after the command's name and returns the exit status
// (0 success, 1 "nothing found" where the command says so, 2 bad usage).
#pragma once

#include <string>
#include <vector>

namespace quelt::tool {

struct Command {
  Command(const char* name, const char* summary, int (*run)(const std::vector<std::string>& args));
  const char* name;
  const char* summary;
  int (*run)(const std::vector<std::string>& args);
};

// Every registered command, sorted by name.
[[nodiscard]] std::vector<const Command*> commands();

// Reads all of standard input (for commands that take "-").
[[nodiscard]] std::string readStandardInput();

}  // namespace quelt::tool
