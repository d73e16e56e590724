// Subcommands of `quelt`. Each registers itself from its own file:
//
//   static const quelt::tool::Command command("code", "the sign-in code of a notification",
//                                             runCode);
//
// `run` gets the arguments after the command's name and returns the exit status
// (0 success, 1 "nothing found" where the command says so, 2 bad usage).
#pragma once

#include <glib.h>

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

// Reads the arguments of the command `name` with GLib's option parser: --help lists the
// options and ends the program; the options' callbacks get `data` and the other words go
// to `words`. False, after saying why on standard error, for a mistake (status 2).
[[nodiscard]] bool parseArguments(const char* name, const std::vector<std::string>& args,
                                  const std::vector<GOptionEntry>& entries, void* data,
                                  const char* parameters, const char* summary,
                                  std::vector<std::string>& words);

// Reads all of standard input (for commands that take "-").
[[nodiscard]] std::string readStandardInput();

}  // namespace quelt::tool
