// `quelt`: scripting access to the shared library.
#include <algorithm>
#include <cstring>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/CommandLine.h"
#include "tools/quelt/Command.h"
#include "tools/quelt/Eval.h"

namespace quelt::tool {
namespace {

// Runs the subcommand named by the first word of the command line. Command objects add themselves
// to this list as they are constructed, and main looks the name up, passes on the remaining words
// and returns the command's status. The list is a static inside a function so that it exists when
// the first Command is constructed, whichever source file that is in. The run functions share
// parseArguments and readStandardInput.
std::vector<const Command*>& registry() {
  static std::vector<const Command*> all;
  return all;
}

int runEval(const std::vector<std::string>& args) {
  std::vector<std::string> words;
  if (!parseArguments("eval", args, {}, nullptr, nullptr,
                      "Answers JSON requests, one per line on standard input, with one JSON "
                      "answer per line.",
                      words)) {
    return 2;
  }
  if (!words.empty()) {
    std::cerr << "quelt eval: takes no arguments; requests come on standard input\n";
    return 2;
  }
  // Lets the C++ streams buffer on their own instead of keeping step with C stdio. It has to come
  // before the first input or output.
  std::ios::sync_with_stdio(false);
  eval::run(eval::table(), std::cin, std::cout);
  return 0;
}

const Command evalCommand("eval",
                          "answer JSON requests, one per line on standard input, with one JSON "
                          "answer per line: {\"fn\": \"Handoff.size\", \"args\": [1500]}",
                          runEval);

// The commands and what they do, after the options in --help.
std::string commandList() {
  std::string out = "Commands:\n";
  for (const Command* c : commands()) {
    out += "  " + std::string(c->name) + "\n      " + c->summary + "\n";
  }
  // "help" is handled in main and is not a registered Command, so it is added by hand.
  out += "  help\n      show this text\n\nEach command shows its own options with --help.";
  return out;
}

}  // namespace

// The list keeps this object's address, so a Command has to live at a fixed place for the whole
// run, as the static ones do.
Command::Command(const char* name, const char* summary,
                 int (*run)(const std::vector<std::string>& args))
    : name(name), summary(summary), run(run) {
  registry().push_back(this);
}

std::vector<const Command*> commands() {
  std::vector<const Command*> all = registry();
  // Construction order across source files is not fixed; sorting a copy by name keeps the help
  // text stable.
  std::sort(all.begin(), all.end(),
            [](const Command* a, const Command* b) { return std::strcmp(a->name, b->name) < 0; });
  return all;
}

// Parses one subcommand's arguments and collects the plain words in `words`. On a mistake it
// prints the message itself and returns false, and the callers return 2.
bool parseArguments(const char* name, const std::vector<std::string>& args,
                    const std::vector<GOptionEntry>& entries, void* data, const char* parameters,
                    const char* summary, std::vector<std::string>& words) {
  const std::string program = std::string("quelt ") + name;
  // Rebuilds an argv with the program name first: `quelt links -` becomes {"quelt links", "-",
  // null} with a count of 2. The pointers borrow from program and args, which therefore have to
  // outlive the parse.
  std::vector<char*> argv{const_cast<char*>(program.c_str())};
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  auto mistake = platform::commandLine::parse(
      static_cast<int>(args.size()) + 1, argv.data(), entries, data,
      {program.c_str(), parameters, summary, nullptr, false, false}, &words);
  if (!mistake) return true;
  std::cerr << platform::commandLine::usageMessage(program, *mistake);
  return false;
}

// Reads to the end of input and keeps whitespace and NUL bytes, which >> would not do for
// whitespace.
std::string readStandardInput() {
  return std::string(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
}

}  // namespace quelt::tool

int main(int argc, char** argv) {
  using namespace quelt::tool;
  namespace cl = quelt::platform::commandLine;
  // Built before parsing because the help text points into it.
  const std::string list = commandList();
  std::vector<std::string> words;
  if (auto mistake =
          cl::parse(argc, argv, {}, nullptr,
                    {"quelt", "COMMAND [ARGUMENTS…]", nullptr, list.c_str(), true}, &words)) {
    std::cerr << "quelt: " << *mistake << "\nRun \"quelt --help\" to see the commands.\n";
    return 2;
  }
  if (words.empty()) {
    std::cerr << "Usage:\n  quelt [OPTION…] COMMAND [ARGUMENTS…]\n\n" << list << "\n";
    return 2;
  }
  const std::string& name = words.front();
  // Tested before the registered commands, so one registered as "help" would never run. Asked-for
  // help goes to standard output with status 0, while a missing command prints the same text to
  // standard error with 2.
  if (name == "help") {
    std::cout << "Usage:\n  quelt [OPTION…] COMMAND [ARGUMENTS…]\n\n" << list << "\n";
    return 0;
  }
  for (const Command* c : commands()) {
    // The command's own name is dropped: `quelt links a b` runs links with {"a", "b"}.
    if (name == c->name) return c->run(std::vector<std::string>(words.begin() + 1, words.end()));
  }
  std::cerr << "quelt: unknown command " << name << "\nRun \"quelt --help\" to see the commands.\n";
  return 2;
}
